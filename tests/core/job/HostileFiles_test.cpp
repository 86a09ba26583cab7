// The hostile inputs of tests/data/hostile (README.txt there says how each
// was made) through the framing job, each with its expected outcome: a clean
// refusal before the damage, or a framed picture with what was filled in.
//
// Each of them once took gigabytes or minutes. This process is capped (see
// CapResources) so that a guard that regresses makes its test fail, not the
// machine swap. Their time and memory are measured by bench/hostile.sh.

#include "core/job/FramingJob.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <string>

#ifdef VELMORA_TEST_ASAN
extern "C" const char* __asan_default_options() { return velmora::test::kSanitizerCaps; }
#endif

namespace velmora {
namespace {

class CappedProcess : public ::testing::Environment {
public:
  void SetUp() override { test::CapResources(); }
};
const auto* const kCapped = ::testing::AddGlobalTestEnvironment(new CappedProcess);

QString Hostile(const char* name) {
  return test::DataFile(QStringLiteral("hostile/") + QString::fromUtf8(name));
}

// A thin frame, so that even the small files are large enough for it.
const FrameSettings kThin{1, 50, 50, LitCorner::UpperLeft, false};

enum class Outcome { SourceRefused, DestinationRefused, Framed, TooSmall };

struct Case {
  const char* file;
  const char* destination;
  Outcome outcome;
  const char* problem;  // part of the refusal's text
  ReadGaps gaps;        // for Framed
};

const Case kCases[] = {
    {"progressive-32768-cut.jpg", "out.png", Outcome::SourceRefused,
     "this progressive JPEG of 32768 × 32768 pixels would need 3072 MiB of memory to decode, more than the 1024 MiB "
     "allowed", {}},
    {"progressive-32768-scans.jpg", "out.jpg", Outcome::SourceRefused,
     "this progressive JPEG of 32768 × 32768 pixels would need 3072 MiB", {}},
    {"multiscan-32768-cut.jpg", "out.png", Outcome::SourceRefused,
     "this multi-scan JPEG of 32768 × 32768 pixels would need 3072 MiB", {}},
    {"scan-flood-499.jpg", "out.png", Outcome::SourceRefused, "its scans walk the picture too often", {}},
    {"bmp32-at-pixel-limit.bmp", "out.png", Outcome::SourceRefused,
     "picture of 32768 × 32768 pixels at 32 bits is too large for a BMP file", {}},
    {"rle8-at-pixel-limit.bmp", "out.bmp", Outcome::DestinationRefused,
     "picture of 32768 × 32768 pixels at 32 bits is too large for a BMP file", {}},
    {"rgba-at-pixel-limit.png", "out.bmp", Outcome::DestinationRefused,
     "picture of 32768 × 32768 pixels at 32 bits is too large for a BMP file", {}},
    {"empty.jpg", "out.png", Outcome::SourceRefused, "Empty input file", {}},
    {"empty.bmp", "out.png", Outcome::TooSmall, "", {}},
    {"truncated-baseline.jpg", "out.png", Outcome::Framed, "", {true, false}},
    {"truncated-24bit.bmp", "out.bmp", Outcome::Framed, "", {true, false}},
    {"truncated-rle8.bmp", "out.bmp", Outcome::Framed, "", {true, false}},
    {"multiscan-16-whole.jpg", "out.png", Outcome::Framed, "", {}},
};

TEST(HostileFiles, EveryFileHasItsExpectedOutcome) {
  std::set<std::string> covered = {"baseline-32768-cut.jpg"};  // BaselineAtThePixelLimitNeedsNoCoefficients
  for (const auto& k : kCases) covered.insert(k.file);
  const QDir dir(test::DataFile(QStringLiteral("hostile")));
  for (const QString& name : dir.entryList({QStringLiteral("*.jpg"), QStringLiteral("*.bmp"), QStringLiteral("*.png")},
                                           QDir::Files))
    EXPECT_TRUE(covered.count(name.toStdString())) << name.toStdString() << " has no expected outcome";
}

TEST(HostileFiles, RefusedCleanlyOrFramedWithWhatWasFilledIn) {
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.file);
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    const QString source = Hostile(k.file);
    const QString destination = out.filePath(QString::fromUtf8(k.destination));
    int calls = 0;
    const auto progress = [&](int) { ++calls; };
    switch (k.outcome) {
      case Outcome::SourceRefused:
      case Outcome::DestinationRefused:
        try {
          RunFramingJob(source, destination, kThin, progress);
          ADD_FAILURE() << "framed";
        } catch (const ImageFormatError& e) {
          EXPECT_EQ(e.File(), k.outcome == Outcome::SourceRefused ? source : destination);
          EXPECT_TRUE(e.Problem().contains(QString::fromUtf8(k.problem))) << e.what();
        }
        EXPECT_EQ(calls, 0) << "refused before rendering";
        EXPECT_FALSE(QFileInfo::exists(destination));
        break;
      case Outcome::TooSmall:
        EXPECT_EQ(RunFramingJob(source, destination, kThin, progress).Status, FramingStatus::TooSmall);
        EXPECT_FALSE(QFileInfo::exists(destination));
        break;
      case Outcome::Framed: {
        const FramingResult r = RunFramingJob(source, destination, kThin, progress);
        EXPECT_EQ(r.Status, FramingStatus::Framed);
        EXPECT_EQ(r.SourceGaps.EndedEarly, k.gaps.EndedEarly);
        EXPECT_EQ(r.SourceGaps.DamagedData, k.gaps.DamagedData);
        EXPECT_TRUE(QFileInfo::exists(destination));
        break;
      }
    }
  }
}

// The rows that a truncated BMP file lacks are black (its bytes are 0); for a
// bottom-up file they are the top rows.
TEST(HostileFiles, TruncatedBmpFilesKeepTheirRowsAndFillTheRestWithBlack) {
  for (const char* file : {"truncated-24bit.bmp", "truncated-rle8.bmp"}) {
    SCOPED_TRACE(file);
    WorkingBitmap b;
    ReadGaps gaps;
    b.LoadFromFile(Hostile(file), &gaps);
    ASSERT_EQ(b.Width(), 64);
    ASSERT_EQ(b.Height(), 48);
    EXPECT_TRUE(gaps.EndedEarly);
    for (int y = 0; y < 48; ++y) {
      const bool present = y >= 48 - 20;  // the 20 bottom rows are in the file
      EXPECT_EQ(b.GetPixel(32, y) != 0, present) << "row " << y;
    }
  }
}

// The baseline file of the same 2^30 pixels as the progressive ones needs no
// coefficient memory, so no memory limit stands between it and decoding: it
// is framed (after 3 GiB and seconds of filling in, measured in the bench, not
// here) with the warning that its data ended early.
TEST(HostileFiles, BaselineAtThePixelLimitNeedsNoCoefficients) {
  JpegPicture p;
  p.LoadFromFile(Hostile("baseline-32768-cut.jpg"));
  EXPECT_EQ(p.Width(), 32768);
  EXPECT_EQ(p.Height(), 32768);
  EXPECT_FALSE(p.MultiScan());
  EXPECT_EQ(p.CoefficientBytes(), 0u);
  JpegPicture progressive;
  progressive.LoadFromFile(Hostile("progressive-32768-cut.jpg"));
  EXPECT_EQ(progressive.CoefficientBytes(), std::uint64_t{3} << 30);
}

}  // namespace
}  // namespace velmora
