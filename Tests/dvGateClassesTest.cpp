/*
 * Tests the gate's package classes and wire formats. TGateBaseDataPackage gathers payload through
 * Add, which keeps Bytes, the latest Content with its position and length, WaitingSize against
 * TotalSize, and the Header/Footer flags in step. Clear, ClearData and CopyFrom reset or copy
 * those fields, and AsCodeEx/SetAsCodeEx turn them into a 48-byte big-endian header plus the bytes
 * and back. The outbound builders are checked byte for byte. GateInboundPackage output is read
 * back by ReadGateInboundFields, which reports the bytes still missing or raises on damaged
 * fields. Errors are compared by message text through OutOfBoundsMessage.
 */
#include "dvGateClasses.h"
#include "dvGateTestHelpers.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using enum TGatePackageType;

// aCount bytes counting up from aFirst, so Sequence(3) is {1, 2, 3}.
TBytes Sequence(size_t aCount, uint8_t aFirst = 1) {
    TBytes bytes(aCount);
    std::iota(bytes.begin(), bytes.end(), aFirst);
    return bytes;
}

// A package with every field set to a distinct value and two deliveries of payload.
TGateBaseDataPackage FilledPackage() {
    // With TotalSize 7 and six bytes added, WaitingSize is 1 and Content is the last delivery {B1,
    // B2} at position 4. Header is forced on after the adds.
    TGateBaseDataPackage package;
    package.SetID(0x01020304);
    package.SetInternalCommand(0x0506);
    package.SetCommand(0x0708);
    package.SetDataType(gatePackageModuleItemData);
    package.SetErrCode(0x090A0B0C);
    package.SetUIDReceiver(0x0D0E0F10);
    package.SetUIDSender(0x11121314);
    package.SetModuleID(0x15161718);
    package.SetModuleItemID(0x191A1B1C);
    package.SetTotalSize(7);
    package.Add(TBytes{0xA1, 0xA2, 0xA3, 0xA4});
    package.Add(TBytes{0xB1, 0xB2});
    package.SetToBuffer(true);
    package.SetHeader(true);
    return package;
}

// Compares every field the package exposes except CountAdd, which callers check on their own where
// it matters.
void ExpectSameFields(const TGateBaseDataPackage& aActual, const TGateBaseDataPackage& aExpected) {
    EXPECT_EQ(aActual.ID(), aExpected.ID());
    EXPECT_EQ(aActual.InternalCommand(), aExpected.InternalCommand());
    EXPECT_EQ(aActual.Command(), aExpected.Command());
    EXPECT_EQ(aActual.DataType(), aExpected.DataType());
    EXPECT_EQ(aActual.ErrCode(), aExpected.ErrCode());
    EXPECT_EQ(aActual.UIDReceiver(), aExpected.UIDReceiver());
    EXPECT_EQ(aActual.UIDSender(), aExpected.UIDSender());
    EXPECT_EQ(aActual.Header(), aExpected.Header());
    EXPECT_EQ(aActual.Footer(), aExpected.Footer());
    EXPECT_EQ(aActual.ModuleID(), aExpected.ModuleID());
    EXPECT_EQ(aActual.ModuleItemID(), aExpected.ModuleItemID());
    EXPECT_EQ(aActual.Bytes(), aExpected.Bytes());
    EXPECT_EQ(aActual.WaitingSize(), aExpected.WaitingSize());
    EXPECT_EQ(aActual.TotalSize(), aExpected.TotalSize());
    EXPECT_EQ(aActual.ToBuffer(), aExpected.ToBuffer());
    EXPECT_EQ(aActual.Content(), aExpected.Content());
    EXPECT_EQ(aActual.ContentLen(), aExpected.ContentLen());
    EXPECT_EQ(aActual.ContentPos(), aExpected.ContentPos());
}

// ---- payload bookkeeping ----

TEST(GatePackage, TwoDeliveriesCompleteThePackage) {
    TGateBaseDataPackage package;
    package.SetTotalSize(25);
    package.SetWaitingSize(25);
    const TBytes payload = Sequence(25);

    package.Add(TBytes(payload.begin(), payload.begin() + 10));
    // The first delivery starts at position 0, so Header is set; 15 of 25 bytes still wait, so
    // Footer is not.
    EXPECT_TRUE(package.Header());
    EXPECT_FALSE(package.Footer());
    EXPECT_FALSE(package.HeaderAndFooter());
    EXPECT_EQ(package.WaitingSize(), 15);
    EXPECT_EQ(package.ContentPos(), 0);
    EXPECT_EQ(package.ContentLen(), 10);

    package.Add(TBytes(payload.begin() + 10, payload.end()));
    EXPECT_TRUE(package.Header()); // the bytes now equal the total
    EXPECT_TRUE(package.Footer());
    // WaitingSize is TotalSize minus all bytes held (25 - 25 = 0), which sets Footer. Content
    // holds only the second delivery, at position 10.
    EXPECT_EQ(package.WaitingSize(), 0);
    EXPECT_EQ(package.ContentPos(), 10);
    EXPECT_EQ(package.ContentLen(), 15);
    EXPECT_EQ(package.Content(), TBytes(payload.begin() + 10, payload.end()));
    EXPECT_EQ(package.Bytes(), payload);
    EXPECT_EQ(package.Size(), 25);
    EXPECT_EQ(package.CountAdd(), 2);
}

TEST(GatePackage, MiddleDeliveryNeitherBeginsNorEnds) {
    TGateBaseDataPackage package;
    package.SetTotalSize(30);
    package.Add(Sequence(10));
    package.Add(Sequence(10));
    EXPECT_FALSE(package.Header());
    EXPECT_FALSE(package.Footer());
    // WaitingSize is recomputed from TotalSize even without SetWaitingSize: 30 - 20 = 10.
    EXPECT_EQ(package.WaitingSize(), 10);
}

TEST(GatePackage, EmptyAddOnlyRecomputesTheFlags) {
    TGateBaseDataPackage package;
    package.SetTotalSize(25);
    package.Add(Sequence(10));
    package.SetHeader(false);
    package.SetFooter(true);

    package.Add(TBytes{});
    // An empty Add leaves Bytes and the Content buffer as they were and moves ContentPos to the
    // end (10) with ContentLen 0. It still counts as an add and recomputes Header and Footer over
    // the values set by hand.
    EXPECT_EQ(package.Bytes(), Sequence(10));
    EXPECT_EQ(package.Content(), Sequence(10));
    EXPECT_EQ(package.WaitingSize(), 15);
    EXPECT_EQ(package.ContentLen(), 0);
    EXPECT_EQ(package.ContentPos(), 10);
    EXPECT_FALSE(package.Header());
    EXPECT_FALSE(package.Footer());
    EXPECT_EQ(package.CountAdd(), 2);

    // On a fresh package an empty add begins and (nothing waiting) ends it.
    TGateBaseDataPackage empty;
    empty.Add(TBytes{});
    // Position 0 and a WaitingSize of 0 make this delivery both the first and the last.
    EXPECT_TRUE(empty.HeaderAndFooter());
}

TEST(GatePackage, AddOfARangeStopsAtTheEndOfTheData) {
    const TBytes data = Sequence(10);
    struct Case {
        int64_t len, loc;
        TBytes added;
    };
    // Add(data, len, loc) takes len bytes from index loc, cut at the data's end: 50 bytes from 7
    // of ten give indexes 7 to 9, the values 8, 9 and 10. A loc equal to the size, or a length of
    // 0 or below, adds nothing but still counts as one add.
    const Case cases[] = {
        {3, 2, {3, 4, 5}}, {50, 7, {8, 9, 10}}, // shortened
        {0, 4, {}},        {5, 10, {}},         // at the end
        {-4, 2, {}},
    };
    for (const auto& c : cases) {
        TGateBaseDataPackage package;
        package.Add(data, c.len, c.loc);
        EXPECT_EQ(package.Bytes(), c.added) << c.len << "@" << c.loc;
        EXPECT_EQ(package.CountAdd(), 1);
    }
}

TEST(GatePackage, AddOfItsOwnBytes) {
    TGateBaseDataPackage package;
    package.Add(TBytes{1, 2, 3});
    package.Add(package.Bytes());
    package.Add(package.Content(), 2, 1);
    // Adding its own Bytes or Content works. The Content {1, 2, 3} left by the second add gives
    // {2, 3} from index 1.
    EXPECT_EQ(package.Bytes(), (TBytes{1, 2, 3, 1, 2, 3, 2, 3}));
    EXPECT_EQ(package.Content(), (TBytes{2, 3}));
}

TEST(GatePackage, ClearKeepsTheInternalCommandAndClearDataKeepsTheHeaderFields) {
    TGateBaseDataPackage package = FilledPackage();
    package.ClearData();
    // ClearData keeps ID, TotalSize and ToBuffer and resets WaitingSize to the full TotalSize 7.
    // It empties the bytes, content and flags and sets CountAdd to 0.
    EXPECT_EQ(package.ID(), 0x01020304u);
    EXPECT_EQ(package.TotalSize(), 7);
    EXPECT_EQ(package.WaitingSize(), 7);
    EXPECT_TRUE(package.ToBuffer());
    EXPECT_FALSE(package.Header());
    EXPECT_FALSE(package.Footer());
    EXPECT_TRUE(package.Bytes().empty());
    EXPECT_TRUE(package.Content().empty());
    EXPECT_EQ(package.ContentLen(), 0);
    EXPECT_EQ(package.ContentPos(), 0);
    EXPECT_EQ(package.CountAdd(), 0);

    package = FilledPackage();
    package.Clear();
    // Clear leaves only InternalCommand from the filled package; every other field must match a
    // fresh package.
    TGateBaseDataPackage cleared;
    cleared.SetInternalCommand(0x0506);
    ExpectSameFields(package, cleared);
    EXPECT_EQ(package.CountAdd(), 0);
}

TEST(GatePackage, CopyFromCopiesEverythingButCountAddAndStaysIndependent) {
    TGateBaseDataPackage source = FilledPackage();
    TGateBaseDataPackage copy;
    copy.Add(TBytes{9});
    // CopyFrom replaces all exposed fields, yet the copy keeps its own CountAdd of 1 from the
    // earlier Add.
    copy.CopyFrom(&source);
    ExpectSameFields(copy, source);
    EXPECT_EQ(copy.CountAdd(), 1);

    // A later change on either side must not show in the other, because the copy holds its own
    // bytes and content.
    source.Add(TBytes{0xC1});
    source.SetModuleID(1);
    EXPECT_EQ(copy.Bytes(), (TBytes{0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2}));
    EXPECT_EQ(copy.Content(), (TBytes{0xB1, 0xB2}));
    EXPECT_EQ(copy.ModuleID(), 0x15161718u);
    copy.Add(TBytes{0xD1});
    EXPECT_EQ(source.Content(), (TBytes{0xC1}));

    // A null source is ignored, and copying from itself leaves the content as it was.
    copy.CopyFrom(nullptr);
    EXPECT_EQ(copy.ModuleID(), 0x15161718u);
    copy.CopyFrom(&copy);
    EXPECT_EQ(copy.Content(), (TBytes{0xD1}));
}

// ---- byte form ----

TEST(GatePackage, ByteFormHasFixedOffsets) {
    // Fields are written big-endian at fixed offsets, 48 bytes in all, and Bytes follow with no
    // length of their own. The kind is the enum's number, 6 for module item data.
    const TBytes code = FilledPackage().AsCodeEx();
    const TBytes expected = {
        0x01, 0x02, 0x03, 0x04,             // 0 ID
        0x05, 0x06,                         // 4 internal command
        0x07, 0x08,                         // 6 command
        6,                                  // 8 kind
        0x09, 0x0A, 0x0B, 0x0C,             // 9 ErrCode
        0x0D, 0x0E, 0x0F, 0x10,             // 13 UIDReceiver
        0x11, 0x12, 0x13, 0x14,             // 17 UIDSender
        1,    0,    1,                      // 21 Header, Footer, ToBuffer
        0x15, 0x16, 0x17, 0x18,             // 24 ModuleID
        0x19, 0x1A, 0x1B, 0x1C,             // 28 ModuleItemID
        0,    0,    0,    1,                // 32 WaitingSize
        0,    0,    0,    7,                // 36 TotalSize
        0,    0,    0,    2,                // 40 ContentLen
        0,    0,    0,    4,                // 44 ContentPos
        0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, // 48 Bytes
    };
    EXPECT_EQ(code, expected);
}

TEST(GatePackage, ByteFormRoundTrips) {
    const TGateBaseDataPackage source = FilledPackage();
    TGateBaseDataPackage read;
    // The target's earlier add must be overwritten field by field, not added to.
    read.Add(TBytes{1});
    read.SetAsCodeEx(source.AsCodeEx());
    ExpectSameFields(read, source);
    EXPECT_EQ(read.CountAdd(), 1); // not part of the byte form
    EXPECT_EQ(read.AsCodeEx(), source.AsCodeEx());

    TGateBaseDataPackage empty;
    // Reading an empty package's 48-byte form into a filled one resets every field, the bytes
    // included, to the empty state.
    TGateBaseDataPackage readEmpty = FilledPackage();
    readEmpty.SetAsCodeEx(empty.AsCodeEx());
    EXPECT_EQ(readEmpty.AsCodeEx().size(), 48u);
    ExpectSameFields(readEmpty, empty);
}

TEST(GatePackage, ByteFormKeepsTheLow32BitsOfSizes) {
    TGateBaseDataPackage package;
    package.SetTotalSize(2);
    package.Add(TBytes{1, 2, 3}); // one byte too many: WaitingSize -1
    // Three bytes against a total of 2 make WaitingSize 2 - 3 = -1.
    ASSERT_EQ(package.WaitingSize(), -1);
    TGateBaseDataPackage read;
    read.SetAsCodeEx(package.AsCodeEx());
    // Only the low 32 bits are written, and they are read back unsigned, so -1 returns as
    // 4294967295.
    EXPECT_EQ(read.WaitingSize(), 0xFFFFFFFF);
}

TEST(GatePackage, BadByteFormRaisesAndChangesNothing) {
    const TBytes good = FilledPackage().AsCodeEx();
    TBytes kindSeven = good;
    kindSeven[8] = 7;
    TBytes contentPastEnd = good;
    // Offset 47 is the last byte of ContentPos.
    contentPastEnd[47] = 5; // ContentPos 5 + ContentLen 2 > 6 bytes
    struct Case {
        const char* name;
        TBytes bytes;
        std::string message;
    };
    // Under 48 bytes fails at offset 0. Otherwise ContentPos plus ContentLen must fit in the bytes
    // after offset 48: 4 + 2 = 6 is more than the 5 left in 53 bytes. A kind byte past the enum
    // fails at offset 8.
    const Case cases[] = {
        {"short", TBytes(good.begin(), good.begin() + 47), "AsCodeEx: LOC (0) out of ByteArray bounds (47)"},
        {"payload cut", TBytes(good.begin(), good.end() - 1),
         "AsCodeEx: LOC (48) out of ByteArray bounds (53)"},
        {"content past the end", contentPastEnd, "AsCodeEx: LOC (48) out of ByteArray bounds (54)"},
        {"kind 7", kindSeven, "AsCodeEx: LOC (8) out of PackageDataType value (7)"},
    };
    for (const auto& c : cases) {
        TGateBaseDataPackage package;
        package.SetModuleID(77);
        package.Add(TBytes{5});
        EXPECT_EQ(OutOfBoundsMessage([&] { package.SetAsCodeEx(c.bytes); }), c.message) << c.name;
        // A failed read must leave the target's earlier fields and bytes untouched.
        EXPECT_EQ(package.ModuleID(), 77u) << c.name;
        EXPECT_EQ(package.Bytes(), TBytes{5}) << c.name;
    }
    TGateBaseDataPackage package;
    // A start index below 0 or past the size raises, while an index equal to the size is allowed;
    // the failed calls count no add.
    EXPECT_EQ(OutOfBoundsMessage([&] {
                  package.Add(TBytes{1, 2, 3}, 1, -1);
              }),
              "TGateBaseDataPackage.Add: LOC (-1) out of ByteArray bounds (3)");
    EXPECT_EQ(OutOfBoundsMessage([&] {
                  package.Add(TBytes{1, 2, 3}, 1, 4);
              }),
              "TGateBaseDataPackage.Add: LOC (4) out of ByteArray bounds (3)");
    EXPECT_EQ(package.CountAdd(), 0);
}

// ---- outbound packages ----

TEST(GateOutbound, LayoutsAreByteExact) {
    const TBytes data{0xD1, 0xD2, 0xD3};
    const TBytes length = crcInt2Bytes(3);
    const auto with = [](std::initializer_list<TBytes> aParts) {
        TBytes all;
        for (const auto& part : aParts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case {
        const char* name;
        TBytes built;
        TBytes expected;
    };
    // Each layout opens with the kind byte, then the 16-bit internal command low byte first, then
    // four bytes high byte first. The data kinds follow with the crcInt2Bytes length of the data,
    // then the big-endian command and IDs, then the data.
    const Case cases[] = {
        {"server command", GateServerCommandPackage(22), {1, 22, 0, 0, 0, 0, 0}},
        {"ping", GatePingPackage(0x000F4240), {1, 1, 0, 0x00, 0x0F, 0x42, 0x40}},
        {"server data", GateServerDataPackage(0x0108, data),
         with({{2, 0x08, 0x01, 0, 0, 0, 0}, length, data})},
        {"module command",
         GateModuleCommandPackage(0x0A0B0C0D, 0x00000102, 100),
         {3, 2, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 100, 0, 0, 1, 2}},
        {"module data", GateModuleDataPackage(0x0A0B0C0D, 0x00000102, 201, data),
         with({{4, 2, 0, 0x0A, 0x0B, 0x0C, 0x0D}, length, {0, 201, 0, 0, 1, 2}, data})},
        {"module item command",
         GateModuleItemCommandPackage(7, 0x00030405, 9, 0x1234),
         {5, 2, 0, 0, 0, 0, 7, 0x12, 0x34, 0, 3, 4, 5, 0, 0, 0, 9}},
        {"module item data", GateModuleItemDataPackage(7, 0x00030405, 9, 0x1234, data),
         with({{6, 2, 0, 0, 0, 0, 7}, length, {0x12, 0x34, 0, 3, 4, 5, 0, 0, 0, 9}, data})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.built, c.expected) << c.name;

    // The sizes of the layouts: 7, 11 + n, 13, 17 + n, 17, 21 + n.
    EXPECT_EQ(GateServerDataPackage(8, TBytes{}).size(), 11u);
    // 100 bytes of data give 17 + 100 = 117 and, with the item ID, 21 + 100 = 121.
    EXPECT_EQ(GateModuleDataPackage(1, 2, 3, TBytes(100)).size(), 117u);
    EXPECT_EQ(GateModuleItemDataPackage(1, 2, 3, 4, TBytes(100)).size(), 121u);
}

TEST(GateOutbound, DataAbove24BitsRaises) {
    // crcInt2Bytes takes lengths up to 0xFFFFFF (16777215); one more raises before any package is
    // returned.
    const TBytes largest(0xFFFFFF);
    EXPECT_EQ(GateServerDataPackage(8, largest).size(), 11u + 0xFFFFFF);
    const TBytes tooLong(0x1000000);
    EXPECT_EQ(OutOfBoundsMessage([&] { GateModuleDataPackage(1, 2, 3, tooLong); }),
              "crcInt2Bytes: Value (16777216) exceeds allowed range ($FFFFFF).");
}

// ---- inbound packages ----

TEST(GateInbound, FixedFieldsRoundTripForEveryKind) {
    const TBytes payload = Sequence(5, 0xE0);
    struct Case {
        TGatePackageType kind;
        uint16_t internalCommand;
        int64_t fixedSize;
        uint32_t key;
    };
    // The fixed size is seven header bytes plus a four-byte length plus the fields the kind and
    // internal command carry, from 7 for a ping with no length up to 25 for item data with
    // internal command 4. Key is UIDSender for server and unknown kinds, ModuleID for module kinds
    // and ModuleItemID for item kinds.
    const Case cases[] = {
        {gatePackageServerCommand, 1, 7, 0x51},      {gatePackageServerData, 2, 15, 0x51},
        {gatePackageServerData, 20, 15, 0x51},       {gatePackageServerData, 4, 19, 0x51},
        {gatePackageModuleCommand, 2, 17, 0x0C},     {gatePackageModuleData, 5, 17, 0x0C},
        {gatePackageModuleItemCommand, 2, 21, 0x1D}, {gatePackageModuleItemData, 4, 25, 0x1D},
        {gatePackageModuleItemData, 6, 21, 0x1D},    {gatePackageUnknown, 2, 17, 0x51},
    };
    for (const auto& c : cases) {
        TGateInboundFields fields;
        fields.Kind = c.kind;
        fields.InternalCommand = c.internalCommand;
        fields.UIDSender = 0x51;
        fields.ModuleID = 0x0C;
        fields.Command = 0x0201;
        fields.ModuleItemID = 0x1D;
        fields.TotalSize = 40;
        // Internal command 1 is the ping: seven bytes with no length and no payload, so only the
        // header fields are compared.
        const bool ping = c.internalCommand == 1;
        const TBytes bytes = GateInboundPackage(fields, ping ? TBytes{} : payload);

        TGateInboundFields read;
        int64_t missing = -1;
        ASSERT_TRUE(ReadGateInboundFields(bytes, 0, read, missing))
            << int(c.kind) << "/" << c.internalCommand;
        EXPECT_EQ(missing, 0);
        EXPECT_EQ(read.FixedSize, c.fixedSize);
        EXPECT_EQ(bytes.size(), size_t(c.fixedSize) + read.PayloadLen);
        EXPECT_EQ(read.Kind, c.kind);
        EXPECT_EQ(read.InternalCommand, c.internalCommand);
        EXPECT_EQ(read.UIDSender, 0x51u);
        EXPECT_EQ(read.Key(), c.key);
        if (ping)
            continue;
        EXPECT_EQ(read.PayloadLen, 5u);
        // TotalSize travels only with internal command 4; otherwise it reads back as the payload
        // length.
        EXPECT_EQ(read.TotalSize, c.internalCommand == 4 ? 40 : 5);
        EXPECT_EQ(read.ModuleID, 0x0Cu);
        const bool server = c.kind == gatePackageServerCommand || c.kind == gatePackageServerData;
        // Server kinds carry no command and only item kinds carry ModuleItemID, so those read back
        // as 0.
        EXPECT_EQ(read.Command, server ? 0 : 0x0201);
        const bool item = c.kind == gatePackageModuleItemCommand || c.kind == gatePackageModuleItemData;
        EXPECT_EQ(read.ModuleItemID, item ? 0x1Du : 0u);
    }
}

TEST(GateInbound, LayoutIsByteExact) {
    TGateInboundFields fields;
    fields.Kind = gatePackageModuleItemData;
    fields.InternalCommand = 4;
    fields.UIDSender = 7;
    fields.ModuleID = 0x0A;
    fields.Command = 0x0C;
    fields.ModuleItemID = 0x0B;
    fields.TotalSize = 100; // whole payload; this first part carries one byte of it
    TBytes expected{6, 4, 0, 0, 0, 0, 7};
    // The length covers TotalSize 4, ModuleID 4, Command 2, ModuleItemID 4 and the one payload
    // byte: 15.
    crcAppendInt(expected, 4 + 4 + 2 + 4 + 1);
    // TotalSize is written as 100 plus the 14 bytes of fixed fields after the length, which is
    // 114. ModuleID, the 16-bit Command, ModuleItemID and the payload follow.
    expected.insert(expected.end(), {0, 0, 0, 114, 0, 0, 0, 0x0A, 0, 0x0C, 0, 0, 0, 0x0B, 0xEE});
    EXPECT_EQ(GateInboundPackage(fields, TBytes{0xEE}), expected);
}

TEST(GateInbound, ShortInputReportsTheMissingBytes) {
    TGateInboundFields fields;
    fields.Kind = gatePackageModuleItemData;
    fields.InternalCommand = 4;
    fields.TotalSize = 9;
    const TBytes bytes = GateInboundPackage(fields, TBytes{1, 2, 3});
    for (size_t cut = 0; cut < 25; ++cut) {
        const TBytes prefix(bytes.begin(), bytes.begin() + cut);
        TGateInboundFields read;
        int64_t missing = 0;
        EXPECT_FALSE(ReadGateInboundFields(prefix, 0, read, missing)) << cut;
        // Below 7 bytes the header itself is missing, so missing counts up to 7. From 7 on, the
        // kind's fixed size of 25 is known, so a cut at 10 leaves 15 missing.
        EXPECT_EQ(missing, cut < 7 ? 7 - int64_t(cut) : 25 - int64_t(cut)) << cut;
    }
    TGateInboundFields read;
    int64_t missing = -1;
    EXPECT_TRUE(ReadGateInboundFields(TBytes(bytes.begin(), bytes.begin() + 25), 0, read, missing));
    EXPECT_EQ(read.PayloadLen, 3u); // the payload itself need not be there yet
}

TEST(GateInbound, BadFixedFieldsRaise) {
    TGateInboundFields read;
    int64_t missing = 0;
    const auto readAt = [&](const TBytes& aBytes, int64_t aLoc) {
        return OutOfBoundsMessage([&] { ReadGateInboundFields(aBytes, aLoc, read, missing); });
    };
    TBytes damaged =
        GateInboundPackage({.Kind = gatePackageModuleItemCommand, .InternalCommand = 2}, TBytes{});
    // Flipping a bit in the length field's last byte, at offset 10, makes its check fail.
    damaged[10] ^= 0x80;
    TBytes shortLength{3, 2, 0, 0, 0, 0, 1};
    crcAppendInt(shortLength, 5); // module id and command need 6
    // Resized to 17 bytes, so that only the too-small length, not a short input, can cause the
    // error.
    shortLength.resize(17);
    TBytes shortTotal{2, 4, 0, 0, 0, 0, 1};
    crcAppendInt(shortTotal, 8);
    AppendInt(shortTotal, 7); // the module id and the field itself need 8
    AppendInt(shortTotal, 0);

    EXPECT_EQ(readAt(damaged, 0), "crcBytes2Int: CRC Error at LOC (7) in ByteArray (21)");
    EXPECT_EQ(readAt(TBytes{8, 2, 0, 0, 0, 0, 1}, 0),
              "crcBytes2PackageHeader: LOC (0) out of PackageDataType value (8)");
    // A start offset outside the array raises, unlike a short array, which only reports the
    // missing bytes; with 7 bytes, offset 8 is past the end.
    EXPECT_EQ(readAt(TBytes(7), -1), "crcBytes2PackageHeader: LOC (-1) out of ByteArray bounds (7)");
    EXPECT_EQ(readAt(TBytes(7), 8), "crcBytes2PackageHeader: LOC (8) out of ByteArray bounds (7)");
    EXPECT_EQ(readAt(shortLength, 0),
              "ReadGateInboundFields: Length (5) at LOC (7) below the fixed fields (6)");
    EXPECT_EQ(readAt(shortTotal, 0),
              "ReadGateInboundFields: TotalSize (7) at LOC (11) below the fixed fields (8)");
}

} // namespace
