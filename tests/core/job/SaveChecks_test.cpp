// The checks before a run, as the window and the command line both make
// them: their order decides which message a user sees first.

#include "core/job/Failure.h"
#include "core/job/SaveChecks.h"
#include "core/support/Errors.h"
#include "core/support/Platform.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace velmora {
namespace {

// Feeds raw field texts to CheckSaveRequest and compares the blamed field, the message and the
// accepted settings with tables, then throws exceptions of several types to see what
// DescribeCurrentFailure makes of them. The fixture forces the English texts and writes two tiny
// files into a temporary folder, so the expected messages do not depend on the machine. Neither
// file is a whole picture: the request checks are expected to pass on the file's existence and
// name alone.
class SaveChecksTest : public ::testing::Test {
protected:
  void SetUp() override {
    Platform().arguments = [] { return QStringList{QStringLiteral("/ENGLISH")}; };
    ASSERT_TRUE(test::WriteFileBytes(bmp, "BM"));
    ASSERT_TRUE(test::WriteFileBytes(jpeg, "x"));
  }
  ScopedPlatformOverride platform;
  QTemporaryDir dir;
  // Both paths are built from dir while the members are initialised, which happens in declaration
  // order, so dir must stay declared above them. The mixed-case extension also shows that the type
  // is judged without regard to case.
  const QString bmp = dir.filePath(QStringLiteral("a.BmP"));
  const QString jpeg = dir.filePath(QStringLiteral("a.jpeg"));
};

TEST_F(SaveChecksTest, FirstFailingCheckInTheWindowsOrder) {
  struct Case {
    const char* name;
    QString source, thickness, distinctness, smoothness;
    SaveField failed;
  };
  const QString missing = dir.filePath(QStringLiteral("missing.bmp"));
  // A failing row usually has later faults too, so it passes only if the earlier check wins.
  // 4294967304 is 2^32 + 8 and would turn into a valid 8 if it were cut to 32 bits.
  const Case cases[] = {
      {"all good", bmp, "256", "1", "100", SaveField::None},
      {"missing file before every value", missing, "x", "x", "x", SaveField::Source},
      {"a folder is no file", dir.path(), "8", "50", "50", SaveField::Source},
      {"thickness before distinctness", bmp, "257", "0", "0", SaveField::Thickness},
      {"distinctness before smoothness", bmp, "8", "101", "", SaveField::Distinctness},
      {"smoothness before the type", jpeg, "8", "50", "-1", SaveField::Smoothness},
      {"the type last", jpeg, "8", "50", "50", SaveField::SourceType},
      {"a value beyond 32 bits", bmp, "4294967304", "50", "50", SaveField::Thickness},
  };
  // Indexed by the numeric value of SaveField, so the order here must follow the enumerators, with
  // the empty message for None at 0.
  const QString messages[] = {QString(), ExistingFileMessage(), ThicknessMessage(), DistinctnessMessage(),
                              SmoothnessMessage(), FormatsMessage()};
  for (const auto& k : cases) {
    const SaveCheck c = CheckSaveRequest({k.source, k.thickness, k.distinctness, k.smoothness, LitCorner::LowerLeft, false});
    EXPECT_EQ(c.Failed, k.failed) << k.name;
    EXPECT_EQ(c.Message, messages[static_cast<int>(k.failed)]) << k.name;
    EXPECT_EQ(c.Passed(), k.failed == SaveField::None) << k.name;
  }
  // Leading zeros are plain decimal: read as octal, 0256 would give 174 instead of 256.
  const SaveCheck good = CheckSaveRequest({bmp, "0256", "07", "100", LitCorner::LowerLeft, false});
  ASSERT_TRUE(good.Passed());
  EXPECT_EQ(good.Settings.FrameThickness, 256);
  EXPECT_EQ(good.Settings.FrameDistinctness, 7);
  EXPECT_EQ(good.Settings.FrameSmoothness, 100);
  EXPECT_EQ(good.Settings.LightenCorner, LitCorner::LowerLeft);
  EXPECT_FALSE(good.Settings.BlackBorder);
  EXPECT_EQ(CheckDestination(QStringLiteral("out.Png")), QString());
  EXPECT_EQ(CheckDestination(QStringLiteral("out.gif")), FormatsMessage());
}

TEST_F(SaveChecksTest, FailuresAreToldByKind) {
  // DescribeCurrentFailure receives only the file name and finds the exception itself, so it has
  // to be called inside the handler. The empty Failure at the end is reached only when the thrower
  // returns normally.
  const auto describe = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return DescribeCurrentFailure(QStringLiteral("photo.jpg"));
    }
    return Failure{};
  };
  // The exception and the description are both given the file name, yet the text must show it
  // once.
  const Failure file = describe([] { throw ImageFormatError(QStringLiteral("photo.jpg"), QStringLiteral("damaged")); });
  EXPECT_EQ(file.Kind, FailureKind::File);
  EXPECT_EQ(file.Text, QStringLiteral("photo.jpg: damaged"));
  const Failure memory = describe([] { throw std::bad_alloc(); });
  EXPECT_EQ(memory.Kind, FailureKind::OutOfMemory);
  EXPECT_EQ(memory.Text, QStringLiteral("photo.jpg: out of memory"));
  const Failure internal = describe([] { throw InternalError("RenderFrame: picture smaller than its frame"); });
  EXPECT_EQ(internal.Kind, FailureKind::Internal);
  EXPECT_EQ(internal.Text, QStringLiteral("photo.jpg: internal error: RenderFrame: picture smaller than its frame"));
  // An int has no common base with the standard exceptions, so this reaches the case for unknown
  // types.
  EXPECT_EQ(describe([] { throw 42; }).Kind, FailureKind::Internal);

  // The language is looked up when the failure is described, so a change in the middle of the test
  // takes effect.
  Platform().arguments = [] { return QStringList{QStringLiteral("/SWEDISH")}; };
  EXPECT_EQ(describe([] { throw std::bad_alloc(); }).Text, QStringLiteral("photo.jpg: slut på minne"));
}

}  // namespace
}  // namespace velmora
