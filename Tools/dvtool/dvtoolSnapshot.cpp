// dvtool snapshot FILE: the account snapshot a signed-in manager keeps on disk ("<crc>-Settings.srv")
// as readable tables of its users, customers, links and servers. Server keys stay hidden unless asked
// for; passwords are never shown.

#include "Settings/dvSettings.h"
#include "dvGateLicense.h"
#include "dvScrambledFile.h"
#include "dvtoolCommands.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Key counts only when KeyOption shows "--key" was given on the command line, so an explicitly
// empty "--key" is kept apart from leaving it out.
struct TSnapshotOptions {
    std::string File;
    std::string Key;
    CLI::Option* KeyOption = nullptr;
    bool ShowKeys = false;
};

// Columns padded to their widest cell, counted in characters (UTF-8), two blanks apart.
class TTable {
public:
    // The first row is always the headings: Print takes the column count from it and leaves it out
    // of the count in the title.
    explicit TTable(std::vector<std::string> aHeadings) { FRows.push_back(std::move(aHeadings)); }

    void Add(std::vector<std::string> aRow) { FRows.push_back(std::move(aRow)); }

    // Makes two passes over the rows: the first finds each column's widest cell, including the
    // heading, and the second pads every cell but the last to that width.
    void Print(std::ostream& aOut, const std::string& aTitle) const {
        // A table with no records prints a count of 0 and only its heading line.
        aOut << aTitle << " (" << FRows.size() - 1 << ")\n";
        std::vector<size_t> widths(FRows.front().size(), 0);
        for (const auto& row : FRows)
            for (size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], Width(row[c]));
        for (const auto& row : FRows) {
            std::string line = " ";
            for (size_t c = 0; c < row.size(); ++c)
                line += " " + row[c] +
                        (c + 1 < row.size() ? std::string(widths[c] - Width(row[c]) + 1, ' ') : "");
            aOut << line << '\n';
        }
        aOut << '\n';
    }

private:
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the two-byte "é"
    // counts as one character.
    static size_t Width(const std::string& aText) {
        size_t width = 0;
        for (const char c : aText)
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++width;
        return width;
    }

    std::vector<std::vector<std::string>> FRows;
};

std::string UserTypeText(TdvUserType aType) {
    switch (aType) {
    case lcutSuperAdmin:
        return "super admin";
    case lcutAdmin:
        return "admin";
    case lcutUser:
        return "user";
    }
    // A type value outside the three known cases is shown as its number.
    return std::to_string(aType);
}

std::string YesNo(bool aValue) {
    return aValue ? "yes" : "no";
}

std::string Id(const TdvBaseLicenseObject* aRecord) {
    return std::to_string(aRecord->RecInfo().Id());
}

// The e-mail of a linked user, or its id in brackets when the snapshot lacks it.
std::string UserText(const TdvLicenseUser* aUser, uint32_t aId) {
    // The e-mail is read through Info(), so a linked user must carry its info record.
    return aUser ? aUser->Info()->EMail() : "(" + std::to_string(aId) + ")";
}

// The caller builds aCode before the check here, so each call site guards its own dereference with
// "customer ? ... : """ and passes an empty code when the record is missing.
template <class T>
std::string CodeText(const T* aRecord, const std::string& aCode, uint32_t aId) {
    return aRecord ? aCode : "(" + std::to_string(aId) + ")";
}

// Walks the user list by index up to Count() and reads every column from the user's Info() record.
void PrintUsers(const TdvLicense& aLicense, std::ostream& aOut) {
    TTable table({"Id", "E-mail", "Name", "User name", "Cell phone", "Type", "Active"});
    for (int i = 0; i < aLicense.Users()->Count(); ++i) {
        const TdvLicenseUser* user = aLicense.Users()->Items(i);
        const TGatewayObjectUser* person = user->Info();
        table.Add({Id(user), person->EMail(), person->DisplayText(), person->Username(), person->CellPhone(),
                   UserTypeText(person->UserType()), YesNo(person->Active())});
    }
    table.Print(aOut, "Users");
}

void PrintCustomers(const TdvLicense& aLicense, std::ostream& aOut) {
    TTable table({"Id", "Code", "Title", "Type", "Town", "Province"});
    for (int i = 0; i < aLicense.Customers()->Count(); ++i) {
        const TdvLicenseCustomer* customer = aLicense.Customers()->Items(i);
        // Any customer type other than personal is printed as "corporate".
        table.Add({Id(customer), customer->CustomerCode(), customer->Title(),
                   customer->CustomerType() == lcustomerPersonal ? "personal" : "corporate",
                   customer->AddrTown(), customer->AddrProvince()});
    }
    table.Print(aOut, "Customers");
}

void PrintCustomerUsers(const TdvLicense& aLicense, std::ostream& aOut) {
    TTable table({"Id", "Customer", "User", "Type", "Active"});
    for (int i = 0; i < aLicense.CustomerUsers()->Count(); ++i) {
        const TdvLicenseCustomerUser* link = aLicense.CustomerUsers()->Items(i);
        const TdvLicenseCustomer* customer = link->Customer();
        table.Add({Id(link), CodeText(customer, customer ? customer->CustomerCode() : "", link->IdCustomer()),
                   UserText(link->User(), link->IdUser()), UserTypeText(link->UserType()),
                   YesNo(link->Active())});
    }
    table.Print(aOut, "Customer users");
}

// The Key heading and the key cell are each added last, so the extra column lines up only when
// aShowKeys is set.
void PrintServers(const TdvLicense& aLicense, bool aShowKeys, std::ostream& aOut) {
    std::vector<std::string> headings{"Id", "Caption", "Code", "Port", "Port 2", "Customer", "Version"};
    if (aShowKeys)
        headings.emplace_back("Key");
    TTable table(headings);
    for (int i = 0; i < aLicense.Servers()->Count(); ++i) {
        const TdvLicenseServer* server = aLicense.Servers()->Items(i);
        const TdvLicenseCustomer* customer = server->Customer();
        std::vector<std::string> row{
            Id(server),
            server->Caption(),
            server->ServerCode(),
            std::to_string(server->Port()),
            std::to_string(server->Port2()),
            CodeText(customer, customer ? customer->CustomerCode() : "", server->IDCustomer()),
            server->Version()};
        if (aShowKeys)
            row.push_back(server->Key());
        table.Add(std::move(row));
    }
    table.Print(aOut, "Servers");
}

void PrintServerUsers(const TdvLicense& aLicense, std::ostream& aOut) {
    TTable table({"Id", "Server", "User", "Type", "Active"});
    for (int i = 0; i < aLicense.ServerUsers()->Count(); ++i) {
        const TdvLicenseServerUser* link = aLicense.ServerUsers()->Items(i);
        const TdvLicenseServer* server = link->Server();
        table.Add({Id(link), CodeText(server, server ? server->ServerCode() : "", link->IdServer()),
                   UserText(link->User(), link->IdUser()), UserTypeText(link->UserType()),
                   YesNo(link->Active())});
    }
    table.Print(aOut, "Server users");
}

int Failed(const std::string& aMessage) {
    std::cerr << "dvtool: " << aMessage << '\n';
    return 1;
}

int ShowSnapshot(const TSnapshotOptions& aOptions) {
    // The key from --key is used only when the option was given; otherwise the file scramble key
    // from dvSettings().
    const std::string key =
        aOptions.KeyOption && aOptions.KeyOption->count() ? aOptions.Key : dvSettings().FileScrambleKey;
    TRtcRecord record;
    try {
        record = ReadScrambledFile(aOptions.File, key);
    } catch (const ERtcCodeError& e) {
        // An ERtcCodeError from reading the file is reported as not a snapshot, with a wrong key
        // as the likely cause; file-system errors come through std::system_error instead.
        return Failed(aOptions.File + ": not a snapshot file (wrong key?): " + e.what());
    } catch (const std::system_error& e) {
        return Failed(aOptions.File + ": " + e.what());
    }
    TdvLicense license;
    // A record that decodes but does not load into a TdvLicense ends with exit status 1 before any
    // table is printed.
    if (!license.fromRtcRecord(record))
        return Failed(aOptions.File + ": the snapshot does not read");
    // The tables are always printed in this order: users, customers, customer users, servers,
    // server users.
    PrintUsers(license, std::cout);
    PrintCustomers(license, std::cout);
    PrintCustomerUsers(license, std::cout);
    PrintServers(license, aOptions.ShowKeys, std::cout);
    PrintServerUsers(license, std::cout);
    // Flushes first so that a failed write, such as to a closed pipe, shows in the stream state
    // and turns the exit status into 1.
    std::cout.flush();
    return std::cout ? 0 : 1;
}

} // namespace

void dvtoolAddSnapshotCommands(CLI::App& aApp, TdvtoolAction& aAction) {
    // The options live in a shared_ptr because CLI11 writes into their fields during parsing and
    // the deferred action reads them afterwards.
    auto options = std::make_shared<TSnapshotOptions>();
    CLI::App* command = aApp.add_subcommand(
        "snapshot", "Print an account snapshot file: users, customers, links and servers as tables");
    command->add_option("FILE", options->File, "the snapshot file (\"<crc>-Settings.srv\")")->required();
    // The option pointer is kept so that ShowSnapshot can ask whether "--key" was given.
    options->KeyOption =
        command->add_option("--key", options->Key, "scramble key (default: the file scramble key)");
    command->add_flag("--show-keys", options->ShowKeys, "also print the servers' access keys");
    // As with the other commands, this callback only stores the action; ShowSnapshot runs after
    // parsing has finished.
    command->callback([&aAction, options] { aAction = [options] { return ShowSnapshot(*options); }; });
}
