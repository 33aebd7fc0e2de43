#pragma once
// A computer made of canned facts: the fake facts with sandbox folders under a temporary folder, and
// a fake clock for the timer and the caches.

#include "Device/dvDevice.h"
#include "Platform/dvFakeSystemFacts.h"
#include "Runtime/dvFakeClock.h"

#include "dvTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

// A desktop running Windows 10 with one Ethernet adapter, a BIOS, a processor and a board.
inline TFakeFactsValues DesktopFacts() {
    TFakeFactsValues values;
    values.SetClass(FakeOperatingSystem("Microsoft Windows 10 Pro"));
    values.FullNames["ayse"] = "  Ayşe Yılmaz ";
    TFakeAdapter ethernet;
    ethernet.Index = 7;
    ethernet.Manufacturer = "Intel Corporation";
    ethernet.Name = "Intel(R) Ethernet Connection I219-V";
    ethernet.ConnectionId = "Ethernet";
    ethernet.Mac = "00:1A:2B:3C:4D:5E";
    ethernet.Addresses = {"192.168.1.5", "fe80::1"};
    ethernet.Subnets = {"255.255.255.0", "64"};
    ethernet.Gateways = {"192.168.1.1"};
    ethernet.DnsServers = {"192.168.1.1", "8.8.8.8"};
    SetFakeAdapters(values, {ethernet});

    TdvFactsClass bios{"Win32_BIOS",
                       {"Manufacturer", "ReleaseDate", "SerialNumber", "SMBIOSBIOSVersion",
                        "SMBIOSMajorVersion", "SMBIOSMinorVersion", "Version"},
                       {},
                       {}};
    TdvFactsObject& firmware = bios.Add();
    bios.At(firmware, "Manufacturer") = std::string("AMI");
    bios.At(firmware, "SerialNumber") = std::string("SN-1");
    bios.At(firmware, "Version") = std::string("ALASKA - 1072009");
    values.SetClass(bios);
    TdvFactsClass cpu{"Win32_Processor",
                      {"Description", "DeviceID", "Manufacturer", "Name", "ProcessorId", "UniqueId"},
                      {"DeviceID"},
                      {}};
    TdvFactsObject& processor = cpu.Add();
    cpu.At(processor, "DeviceID") = std::string("CPU0");
    cpu.At(processor, "Manufacturer") = std::string("GenuineIntel");
    cpu.At(processor, "ProcessorId") = std::string("BFEBFBFF000906EA");
    values.SetClass(cpu);
    TdvFactsClass board{"Win32_BaseBoard", {"Manufacturer", "Product", "SerialNumber", "Version"}, {}, {}};
    TdvFactsObject& mainboard = board.Add();
    board.At(mainboard, "Manufacturer") = std::string("ASUSTeK COMPUTER INC.");
    board.At(mainboard, "Product") = std::string("PRIME B360M-A");
    values.SetClass(board);
    return values;
}

// The text the hardware identifier of DesktopFacts() is the CRC of: the first row of each property
// of the four queries in order, DeviceID left out.
inline std::string DesktopHardwareFacts() {
    return std::string("00:1A:2B:3C:4D:5E") + "Intel Corporation" +  // adapter
           "AMI" + "ALASKA - 1072009" + "SN-1" + "" + "" + "" + "" + // firmware
           "" + "GenuineIntel" + "" + "BFEBFBFF000906EA" + "" +      // processor
           "ASUSTeK COMPUTER INC." + "" + "" + "PRIME B360M-A";      // board
}

inline std::string ReadWholeFile(const std::string& aPath) {
    std::ifstream file(aPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void WriteWholeFile(const std::string& aPath, const std::string& aText) {
    std::filesystem::create_directories(std::filesystem::path(aPath).parent_path());
    std::ofstream(aPath, std::ios::binary) << aText;
}

class DeviceFixture : public ::testing::Test {
protected:
    explicit DeviceFixture(TFakeFactsValues aValues = DesktopFacts())
        : FPlatform(FFolder.Text(), std::move(aValues)) {}

    TFakeSystemFacts& Facts() { return FPlatform.Facts(); }
    void Change(const std::function<void(TFakeFactsValues&)>& aChange) { Facts().Change(aChange); }

    std::string HardwareIdFile() const { return FFolder / "Windows/System32/kzrHardware.id"; }
    std::string HardwareIdOtherFile() const { return FFolder / "Windows/SysWOW64/kzrHardware.id"; }
    std::string LastInternetIPFile() const {
        return FFolder / "ProgramData/Dravelo/DeviceTests/LastInternetIP.log";
    }

    // A device object outside the unit, gathered once in full.
    TdvOwned<TkzDeviceInfo> Gathered() {
        TdvOwned<TkzDeviceInfo> device = dvNew<TkzDeviceInfo>(nullptr);
        device->Refresh(true);
        return device;
    }

    TdvTempFolder FFolder;
    TFakeFactsPlatform FPlatform;
    TdvFakeClock FClock;
};
