// Readings decoded from a hand-made readings file by the model's field layout, the
// field reader and the civil dates behind the roll-overs and stamps.
#include <cstring>

#include "VepDate.h"
#include "VepFixture.h"

namespace {

// Records sit back to back from offset 256, each padded or cut to this length, so slot k starts at
// 256 + 16k.
constexpr std::size_t kRecord = 16;

// A readings file as the download writes it: n and the serial value in the header,
// records from 256 in the SimModel layout.
class ReadingsFile {
public:
    // The header is 256 zero bytes, with the count little-endian in bytes 0 and 1 and the serial
    // value little-endian in bytes 4 and 5; a serial of 100 is written 64 00.
    ReadingsFile(int n, int serial) : bytes_(256, 0) {
        bytes_[0] = static_cast<BYTE>(n);
        bytes_[1] = static_cast<BYTE>(n >> 8);
        bytes_[4] = static_cast<BYTE>(serial);
        bytes_[5] = static_cast<BYTE>(serial >> 8);
    }
    ReadingsFile& Add(std::vector<BYTE> record) {
        // A short record such as {'O', 'K', 0x30, 13, 0xFF} is zero-filled to 16 bytes, so its
        // later fields read as 0.
        record.resize(kRecord, 0);
        bytes_.insert(bytes_.end(), record.begin(), record.end());
        return *this;
    }
    // year - 2000, month, day, hour, minute, second, systolic (2 bytes), diastolic, pulse
    ReadingsFile& Add(int yy, int mo, int dd, int hh, int mi, int ss, int sys, int dia, int pul) {
        // After the 'O', 'K', 0x30 prefix, the date and time fill offsets 3 to 8, the systolic
        // goes high byte first into 9 and 10, the diastolic into 11 and the pulse into 12; a
        // systolic of 120 is written 0x00, 0x78.
        return Add({'O', 'K', 0x30, BYTE(yy), BYTE(mo), BYTE(dd), BYTE(hh), BYTE(mi), BYTE(ss), BYTE(sys >> 8),
                    BYTE(sys & 0xFF), BYTE(dia), BYTE(pul)});
    }
    const std::vector<BYTE>& Bytes() const { return bytes_; }

private:
    std::vector<BYTE> bytes_;
};

class VepRecordsTest : public VepFixture {
protected:
    // The model file is written afresh on each call so every decode uses the params given; the
    // result is the decoder's, 0 on success and -1 for a file that is too short.
    int Decode(const ReadingsFile& file, const ModelParams& params = SimModel()) {
        WriteModels(ModelXml("SIMBP3", params));
        EXPECT_EQ(model_.Load(kModelFile, "SIMBP3", state_), 0);
        return state_.readings.Decode(file.Bytes(), model_.Params(), state_.trace);
    }
    // out starts zeroed, so any field the copy leaves alone reads 0, and a failed select still
    // returns a zeroed record.
    str_bp_retdata Record(int index) {
        str_bp_retdata out{};
        EXPECT_TRUE(state_.readings.Select(index));
        EXPECT_TRUE(state_.readings.CopySelected(out));
        return out;
    }
};

// Each field is given as offset, size, bit shift, bit count and packed-decimal flag, and the third
// argument reads the bytes low first: 0x12 0x34 in packed decimal is 1234, or 3412 swapped, and
// 0xF5 shifted by 4 with 4 bits is 0xF.
TEST(VepFieldTest, SizeByteOrderBitsAndPackedDecimal) {
    const std::vector<BYTE> raw{0x12, 0x34, 0xF5, 0x00};
    EXPECT_EQ(ReadField({0, 2, 0, 0, true}, raw, false), 1234);
    EXPECT_EQ(ReadField({0, 2, 0, 0, true}, raw, true), 3412);
    EXPECT_EQ(ReadField({0, 3, 0, 0, false}, raw, false), 0x1234F5);
    EXPECT_EQ(ReadField({2, 1, 4, 4, false}, raw, false), 0xF);
    EXPECT_EQ(ReadField({2, 1, 0, 4, true}, raw, false), 5);
    EXPECT_EQ(ReadField({0, 4, 0, 0, false}, raw, false), 0);  // no such size
    EXPECT_EQ(ReadField({3, 2, 0, 0, false}, raw, false), 0);  // past the record
    EXPECT_EQ(ReadField({0, 0, 0, 0, false}, raw, false), 0);  // absent
}

// 2010-11-01 comes 30 years and 8 leap days after 1980, plus 304 days to November: 11262 days ×
// 1440 = 16217280. Any earlier time clamps to 0.
TEST(VepDateTest, StampsCountMinutesSince1980AndDatesRollOverByTheCalendar) {
    EXPECT_EQ(MinuteStamp({1980, 1, 1, 0, 0, 0}), 0u);
    EXPECT_EQ(MinuteStamp({2010, 11, 1, 0, 0, 0}), 16217280u);
    EXPECT_EQ(MinuteStamp({1979, 12, 31, 23, 59, 0}), 0u);
    // One day, one hour and seven minutes past that stamp.
    const VepDateTime back = FromMinuteStamp(16217280u + 25 * 60 + 7);
    EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute}),
              std::vector<int>({2010, 11, 2, 1, 7}));
    const VepDateTime leap = AddDays({2012, 3, 1, 9, 30, 5}, -1);
    EXPECT_EQ(std::vector<int>({leap.year, leap.month, leap.day, leap.hour}), std::vector<int>({2012, 2, 29, 9}));
    // Minute 60 carries through the hour, day, month and year, while the seconds stay.
    const VepDateTime carried = CarryMinute({2012, 12, 31, 23, 60, 17});
    EXPECT_EQ(
        std::vector<int>({carried.year, carried.month, carried.day, carried.hour, carried.minute, carried.second}),
        std::vector<int>({2013, 1, 1, 0, 0, 17}));
    // A three-byte month field read from a device is no month, but its day still counts.
    EXPECT_EQ(CarryMinute({2013, 0xFEFFFF, 1, 24, 0, 0}).hour, 0);
}

TEST_F(VepRecordsTest, DatesCarryAMinuteOf60AndMonthZeroMeansNow) {
    // Record 0 is 23:60 on the last day of 2012; record 1 has month 0, so it takes the fixture's
    // clock instead of its stored date.
    ReadingsFile file(3, 0);
    file.Add(12, 12, 31, 23, 60, 17, 120, 80, 60)
        .Add(13, 0, 0, 0, 0, 0, 121, 81, 61)
        .Add(13, 2, 28, 7, 5, 9, 122, 82, 62);
    ASSERT_EQ(Decode(file), 0);
    ASSERT_EQ(state_.readings.Count(), 3);
    EXPECT_STREQ(Record(0).date, "2013/01/01");
    EXPECT_STREQ(Record(0).time, "00:00:17");
    EXPECT_STREQ(Record(1).date, "2013/03/05");  // the fixture's clock
    EXPECT_STREQ(Record(1).time, "08:09:10");

    // Without the seconds field, record 2's stored 9 seconds come out as 0.
    ModelParams noSeconds = SimModel();
    noSeconds.erase("ofs_sec");
    ASSERT_EQ(Decode(file, noSeconds), 0);
    EXPECT_STREQ(Record(2).time, "07:05:00");
}

TEST_F(VepRecordsTest, TenthsOfAKilopascalBecomeMillimetresOfMercury) {
    ModelParams params = SimModel();
    // Offset 15, one byte, holds the unit; 1 marks tenths of a kilopascal, so 160 is 16.0 kPa,
    // about 120.01 mmHg, shown as 120, and 200 becomes 150.
    params["ofs_unit"] = "15:1";
    ReadingsFile file(2, 0);
    file.Add({'O', 'K', 0x30, 13, 1, 1, 9, 0, 0, 0, 160, 200, 70, 0, 0, 1});
    file.Add({'O', 'K', 0x30, 13, 1, 1, 9, 0, 0, 0, 187, 90, 70, 0, 0, 0});
    ASSERT_EQ(Decode(file, params), 0);
    const str_bp_retdata converted = Record(0);
    EXPECT_EQ(std::vector<int>({converted.systolic, converted.diastolic, converted.pulse}),
              std::vector<int>({120, 150, 70}));
    EXPECT_EQ(Record(1).systolic, 187);  // unit 0 stays as it is

    file = ReadingsFile(1, 0);
    file.Add({'O', 'K', 0x30, 13, 1, 1, 9, 0, 0, 0, 187, 0, 0, 0, 0, 1});
    ASSERT_EQ(Decode(file, params), 0);
    // 187 tenths is 18.7 kPa, about 140.26 mmHg, so 140.
    EXPECT_EQ(Record(0).systolic, 140);
}

TEST_F(VepRecordsTest, SerialsCountBackFromTheHeaderValueBySlot) {
    // The newest slot gets the header's 100, and each earlier slot one less.
    ReadingsFile file(3, 100);
    file.Add(13, 1, 1, 8, 0, 0, 120, 80, 60).Add(13, 1, 2, 8, 0, 0, 120, 80, 60).Add(13, 1, 3, 8, 0, 0, 120, 80, 60);
    ASSERT_EQ(Decode(file), 0);
    EXPECT_EQ(std::vector<int>({Record(0).serial, Record(1).serial, Record(2).serial}),
              std::vector<int>({98, 99, 100}));

    ReadingsFile erased(3, 100);
    // The middle record's month 0xFF marks it erased; it is dropped but keeps its slot, so the
    // records left carry 98 and 100.
    erased.Add(13, 1, 1, 8, 0, 0, 120, 80, 60).Add({'O', 'K', 0x30, 13, 0xFF}).Add(13, 1, 3, 8, 0, 0, 120, 80, 60);
    ASSERT_EQ(Decode(erased), 0);
    ASSERT_EQ(state_.readings.Count(), 2);
    EXPECT_EQ(std::vector<int>({Record(0).serial, Record(1).serial}), std::vector<int>({98, 100}));

    // A count above the records held: the newest record present still carries the value.
    ReadingsFile overCounted(0xFFFF, 7);
    // Only two records follow a count of 0xFFFF, so the count is cut to 2 and the last record gets
    // 7.
    overCounted.Add(13, 1, 1, 8, 0, 0, 120, 80, 60).Add(13, 1, 2, 8, 0, 0, 120, 80, 60);
    ASSERT_EQ(Decode(overCounted), 0);
    EXPECT_EQ(std::vector<int>({Record(0).serial, Record(1).serial}), std::vector<int>({6, 7}));

    ModelParams noSerial = SimModel();
    // With data_serial 0 the serial is not taken from the header, and record 2 reads 0.
    noSerial["data_serial"] = "0";
    ASSERT_EQ(Decode(file, noSerial), 0);
    EXPECT_EQ(Record(2).serial, 0);
}

TEST_F(VepRecordsTest, AnErasedMonthIsDroppedBeforeItsPackedDecimalIsRead) {
    ModelParams params = SimModel();
    // Month at offset 4, one byte, packed decimal: 0x12 reads as 12, while the first record's 0xFF
    // is dropped as erased rather than read as packed decimal.
    params["ofs_month"] = "4:1:0:0:1";
    ReadingsFile file(2, 0);
    file.Add({'O', 'K', 0x30, 13, 0xFF, 0x01}).Add({'O', 'K', 0x30, 13, 0x12, 25, 9, 30, 0, 0, 120, 80, 70});
    ASSERT_EQ(Decode(file, params), 0);
    ASSERT_EQ(state_.readings.Count(), 1);
    EXPECT_STREQ(Record(0).date, "2013/12/25");
}

TEST_F(VepRecordsTest, TheCountIsBoundByTheFileAndAShortFileHandsOutNothingOld) {
    // A count of 5000 over three records is bound to the 3 that the 256 + 48 bytes hold, and the
    // trace records the cut.
    ReadingsFile file(5000, 0);
    file.Add(13, 1, 1, 8, 0, 0, 120, 80, 60).Add(13, 1, 2, 8, 0, 0, 121, 80, 60).Add(13, 1, 3, 8, 0, 0, 122, 80, 60);
    ASSERT_EQ(Decode(file), 0);
    EXPECT_EQ(state_.readings.Count(), 3);
    EXPECT_NE(Trace().find("data count 5000 cut to 3"), std::string::npos);

    // 100 bytes do not even hold the 256-byte header, so decoding fails and the three records of
    // the last decode are no longer handed out.
    std::vector<BYTE> shortFile(file.Bytes().begin(), file.Bytes().begin() + 100);
    EXPECT_EQ(state_.readings.Decode(shortFile, model_.Params(), state_.trace), -1);
    EXPECT_EQ(state_.readings.Count(), 0);
    EXPECT_FALSE(state_.readings.Select(0));
    EXPECT_EQ(state_.readings.DecodeFile("down.dat", model_.Params(), state_.trace), -1);

    // No model with records of length 0 loads; the decoding stands without one too.
    VepModelParams noRecords = model_.Params();
    // A record length of 0 still decodes with result 0, and with no records.
    noRecords.recLength = 0;
    ASSERT_EQ(state_.readings.Decode(file.Bytes(), noRecords, state_.trace), 0);
    EXPECT_EQ(state_.readings.Count(), 0);
}

TEST_F(VepRecordsTest, MemoKindAndSetCountRulesAndTheRecordLayout) {
    // Byte 15 holds the count in bits 1 and 2 and the set count in bits 3 and 4: 0x0B = 1011b
    // gives count 1 and set 1, and 0x02 gives count 1 with set bits 0, which come out as 3 here.
    ModelParams params = SimModel(3);
    params["memo_type"] = "1";
    params["bpkbn_flg"] = "1";
    params["ofs_cnt"] = "15:1:1:2";
    params["ofs_setcnt"] = "15:1:3:2";
    ReadingsFile file(4, 0);
    file.Add({'O', 'K', 0x30, 13, 1, 1, 9, 0, 0, 0, 0, 0, 1, 0, 0, 0x02});         // memo reading, count 1
    file.Add({'O', 'K', 0x30, 13, 1, 1, 9, 0, 0, 0, 120, 80, 60, 1, 0xC8, 0x0B});  // number 1, count 1, set 1
    file.Add({'O', 'K', 0x30, 13, 1, 1, 9, 0, 0, 0, 120, 80, 60, 2, 0, 0});
    file.Add({'O', 'K', 0x30, 13, 1, 1, 9, 0, 0, 0, 120, 80, 60, 7, 0, 0});
    ASSERT_EQ(Decode(file, params), 0);
    // The record with zero pressures decodes as a memo: memo 1, kind 1, pulse 0.
    const str_bp_retdata memo = Record(0);
    EXPECT_EQ(std::vector<int>({memo.pulse, memo.memo, memo.kind, memo.count, memo.setCount}),
              std::vector<int>({0, 1, 1, 1, 3}));
    const str_bp_retdata second = Record(1);
    EXPECT_EQ(std::vector<int>({second.memo, second.kind, second.irregularPulse, second.count, second.setCount}),
              std::vector<int>({-56, 3, 1, 1, 1}));
    EXPECT_EQ(Record(2).kind, 2);
    EXPECT_EQ(Record(3).kind, 0);

    str_bp_retdata out;
    // The 0x5A fill shows which fields the copy writes: reserved44 keeps the fill, reserved68 is
    // zeroed, and the date and time end in a NUL at 10 and 8.
    std::memset(&out, 0x5A, sizeof(out));
    ASSERT_TRUE(state_.readings.CopySelected(out));
    EXPECT_EQ(out.reserved44, 0x5A5A5A5A) << "left as the caller had it";
    EXPECT_EQ(out.reserved68, 0);
    EXPECT_EQ(out.date[10], '\0');
    EXPECT_EQ(out.time[8], '\0');
    // A select past the last record fails and leaves record 3, the last one read, selected.
    EXPECT_FALSE(state_.readings.Select(4));
    EXPECT_EQ(state_.readings.Selected(), 3);

    // With memo_type 2, a record with systolic 25 and no diastolic or pulse comes out as a memo
    // with systolic 0.
    params["memo_type"] = "2";
    ReadingsFile empty(1, 0);
    empty.Add(13, 1, 1, 9, 0, 0, 25, 0, 0);
    ASSERT_EQ(Decode(empty, params), 0);
    EXPECT_EQ(std::vector<int>({Record(0).systolic, Record(0).memo}), std::vector<int>({0, 1}));
}

}  // namespace
