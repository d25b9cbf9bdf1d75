/*
 * Pins down the conversions between values and text: numbers by pattern, integers and dates in
 * both directions, UTF-8 text and line lists. Most tests run a table of cases or a series of
 * direct checks against literal results, in the Brazilian format. The separators live in settings
 * shared by the whole process, so the test that changes them must put them back.
 */
#include "host/format.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatFloat, PatternsOfTheBook) {
  struct Caso {
    const char* pattern;
    double value;
    const char* expected;
  };
  // A zero in the pattern is a digit that is always printed, and a minimum rather than a limit: 7
  // under four zeros gives 0007, but 12345 keeps its five digits. A # prints only when needed, so
  // 2 under the last pattern has no decimals and no separator either.
  const Caso kCasos[] = {
      {"#,##0.00", 0.0, "0,00"},
      {"#,##0.00", 1234.5, "1.234,50"},
      {"#,##0.00", -1234567.891, "-1.234.567,89"},
      {"#,##0.00", 999.995, "1.000,00"},
      {"#,##0.00", 2.675, "2,68"},   // 15 significant digits, then half away from zero
      {"#,##0.00", -0.004, "0,00"},  // no sign on a value that prints as zero
      {"#,##0.00", 0.1 + 0.2, "0,30"},
      {"#,##0.00", 12345678901.23, "12.345.678.901,23"},
      {"0000", 7, "0007"},
      {"0000", 12345, "12345"},
      {"00", 1, "01"},
      {"00", 100, "100"},
      {"0.##", 1.5, "1,5"},
      {"0.##", 2, "2"},
  };
  for (const auto& c : kCasos) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.value));
    EXPECT_EQ(FormatFloat(c.pattern, c.value), c.expected);
  }
}

TEST(FormatFloat, FollowsTheLocaleSeparators) {
  // The settings are returned by reference, so a copy is taken to restore them. The check between
  // is an EXPECT, which does not leave the test on a mismatch, so the restoring line is still
  // reached.
  TkFormatSettings saved = FormatSettings();
  FormatSettings().DecimalSeparator = '.';
  FormatSettings().ThousandSeparator = ',';
  EXPECT_EQ(FormatFloat("#,##0.00", 1234.5), "1,234.50");
  FormatSettings() = saved;
}

TEST(Conversions, IntegersFromText) {
  struct Caso {
    const char* text;
    int32_t expected;  // StrToIntDef(text, 0)
  };
  // The whole text must be an integer that fits in 32 bits. A decimal part, a trailing space or
  // 2147483648, one above the maximum, gives the default.
  const Caso kCasos[] = {{"15", 15}, {"-3", -3}, {"", 0},           {"abc", 0},
                         {"1.5", 0}, {"15 ", 0}, {"2147483648", 0}, {"+7", 7}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToIntDef(c.text, 0), c.expected);
  }
  try {
    StrToInt("A102");
    FAIL() << "StrToInt accepted a letter";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'A102' não é um valor inteiro válido");
  }
}

TEST(Dates, ScaleAndShortFormat) {
  // Dates count days from 30/12/1899, so 01/01/1900 is 2. The fraction is the time of day: .5 is
  // noon, and the .75 below is dropped when the date is decoded.
  EXPECT_EQ(EncodeDate(1899, 12, 30).Value, 0.0);
  EXPECT_EQ(EncodeDate(1900, 1, 1).Value, 2.0);
  EXPECT_EQ(EncodeDate(2026, 1, 31).Value, 46053.0);
  EXPECT_EQ(DateToStr(EncodeDate(2026, 3, 5)), "05/03/2026");
  EXPECT_EQ(DateToStr(EncodeDate(2024, 2, 29) + 1), "01/03/2024");
  int y, m, d;
  DecodeDate(TDateTime(46053.75), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20260131);
  EXPECT_EQ(DateTimeToStr(TDateTime(46053.5)), "31/01/2026 12:00:00");
  EXPECT_EQ(DateToIso(EncodeDate(2026, 1, 31)), "2026-01-31");
}

TEST(Dates, ReadingText) {
  struct Caso {
    const char* text;
    double expected;  // StrToDateDef(text, zero date); 0 for unreadable
  };
  // Blanks around the date are accepted, but nothing else may follow it, not even a time.
  // One-digit days and months and a two-digit year are read; ISO order is not, and has its own
  // function below.
  const Caso kCasos[] = {{"31/01/2026", 46053},
                         {"1/2/2026", 46054},
                         {"31/01/26", 46053},
                         {"30/02/2026", 0},
                         {"31/13/2026", 0},
                         {"2026-01-31", 0},
                         {"", 0},
                         {"31/01/2026x", 0},
                         {" 31/01/2026 ", 46053},
                         {"31/03/2026 lixo", 0},
                         {"31/03/2026 10:00", 0}};
  for (const auto& c : kCasos) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToDateDef(c.text, TDateTime()).Value, c.expected);
  }
  TDateTime iso;
  ASSERT_TRUE(TryIsoToDate("2026-01-31 06:00:00", iso));
  EXPECT_DOUBLE_EQ(iso.Value, 46053.25);
  EXPECT_FALSE(TryIsoToDate("2026-02-30", iso));
  EXPECT_THROW(EncodeDate(2026, 2, 29), EConvertError);
}

TEST(Text, CharactersAndTrim) {
  // Length and position count characters, not bytes: Í takes two bytes but counts once. In the
  // copy below, positions start at 0, so position 2 is the Í.
  EXPECT_EQ(Utf8Length("P E R Í O D O    S E M    M O V I M E N T O"), 43);
  EXPECT_EQ(Utf8Copy("SAÍDAS", 2, 2), "ÍD");
  EXPECT_EQ(Trim("\t 15 \r\n"), "15");
  EXPECT_TRUE(SameText("pAssinCont", "PASSINCONT"));
  EXPECT_EQ(IntToHex(-1, 8), "FFFFFFFF");
  EXPECT_EQ(IntToHex(0, 8), "00000000");
}

TEST(StringList, TextSplitsAndJoinsWithCrLf) {
  TStringList l;
  // CR LF, a lone LF and a lone CR each end a line, and the final one adds no empty line. Joining
  // writes CR LF after every line, including the last.
  l.SetText("um\r\ndois\nquatro\r");
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l[2], "quatro");
  EXPECT_EQ(l.Text(), "um\r\ndois\r\nquatro\r\n");
  l.SetText("");
  EXPECT_EQ(l.Count(), 0);
}

}  // namespace
