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
#include "core/support/MemoryBudget.h"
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
    // Held whole, they would take gigabytes: refused from the header.
    {"baseline-32768-cut-orient6.jpg", "out.png", Outcome::SourceRefused,
     "this picture of 32768 × 32768 pixels would need 3072 MiB of memory to be held whole, more than the 1024 MiB "
     "allowed", {}},
    // Cut so early that nearly all of the picture would be made up: refused
    // when the bound of filling in is passed (from the header for a BMP file).
    {"bmp8-65535x21845-cut.bmp", "out.png", Outcome::SourceRefused, "ends early; too much of the picture is missing", {}},
    {"gray-65500-cut.jpg", "out.jpg", Outcome::SourceRefused, "ends early; too much of the picture is missing", {}},
    {"baseline-65500-cut.jpg", "out.jpg", Outcome::SourceRefused, "ends early; too much of the picture is missing", {}},
    {"baseline-32768-cut.jpg", "out.jpg", Outcome::SourceRefused, "ends early; too much of the picture is missing", {}},
};

TEST(HostileFiles, EveryFileHasItsExpectedOutcome) {
  std::set<std::string> covered = {"interlaced-1bit-32768-trns.png"};  // InterlacedPictureIsHeldAtItsOwnDepth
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
        // A JPEG scan that ends early is found out only as its rows are
        // decoded, once the destination exists.
        if (!QString::fromUtf8(k.problem).startsWith(QStringLiteral("ends early"))) {
          EXPECT_EQ(calls, 0) << "refused before rendering";
        }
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
// coefficient memory, so no memory limit stands between it and decoding: the
// bound of filling in ends it (see above).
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

// The bound of filling in: at least 2^27 pixels, beyond it as many as the
// file gave.
TEST(HostileFiles, MissingPixelsAreBoundedByAFixedCountOrWhatTheFileGave) {
  constexpr std::uint64_t kFixed = std::uint64_t{1} << 27;
  struct Row { std::uint64_t given, missing; bool within; };
  const Row rows[] = {
      {0, kFixed, true},          {0, kFixed + 1, false},
      {kFixed, kFixed, true},     {kFixed * 3, kFixed * 3, true},  // cut in half
      {kFixed * 3, kFixed * 3 + 1, false},
      {1000, std::uint64_t{65500} * 65500, false},  // a few rows of a gigapixel picture
  };
  for (const Row& r : rows)
    EXPECT_EQ(MissingPixelsWithinBound(r.given, r.missing), r.within) << r.given << " given, " << r.missing << " missing";
}

// An interlaced picture is held whole, once, by its source at the depth of
// its rows: 1 bit a pixel here (its transparency is the writer's concern),
// so 128 MiB of rows (the file is read in pieces, not held), within the
// default budget (framing it takes seconds: the bench measures it), beyond a
// budget of 127 MiB.
TEST(HostileFiles, InterlacedPictureIsHeldAtItsOwnDepth) {
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  FramingOptions options;
  options.MemoryBudget = std::uint64_t{127} << 20;
  try {
    RunFramingJobWith(Hostile("interlaced-1bit-32768-trns.png"), out.filePath(QStringLiteral("out.png")), kThin, {},
                      options);
    ADD_FAILURE() << "framed";
  } catch (const MemoryBudgetError& e) {
    EXPECT_EQ(e.Problem(), QStringLiteral("this picture of 32768 × 32768 pixels would need 128 MiB of memory to be held "
                                          "whole, more than the 127 MiB allowed"));
  }
  EXPECT_FALSE(QFileInfo::exists(out.filePath(QStringLiteral("out.png"))));
}

// The memory budget counts the bytes of what is held whole before anything
// is allocated: a photo turned upright is held as one picture of its rows,
// and loaded whole (the preview's way) also, for a quarter turn, with the
// turned copy, and with the file where it is read whole (a JPEG file; a PNG
// file is read in pieces). A picture that streams is not counted.
TEST(HostileFiles, MemoryBudgetCountsTheBytesHeldWhole) {
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  for (const auto& [name, fileHeld] : {std::pair{"orient-6.jpg", true}, std::pair{"orient-6.png", false}}) {
    SCOPED_TRACE(name);
    const QString source = test::DataFile(QStringLiteral("photos/") + QString::fromUtf8(name));
    const QString destination = out.filePath(QStringLiteral("out.png"));
    const WorkingBitmap stored = LoadPhoto(source, PhotoReading{false, false}).Picture;
    const std::uint64_t rows = HeldPictureBytes(static_cast<std::uint64_t>(stored.Width()),
                                                static_cast<std::uint64_t>(stored.Height()), stored.BitsPerPixel());
    FramingOptions options;
    for (const bool oneThread : {false, true}) {  // a batch's way of running holds to the same budget
      options.OneThread = oneThread;
      options.MemoryBudget = rows;
      EXPECT_EQ(RunFramingJobWith(source, destination, kThin, {}, options).Status, FramingStatus::Framed);
      options.MemoryBudget = rows - 1;
      EXPECT_THROW(RunFramingJobWith(source, destination, kThin, {}, options), MemoryBudgetError) << oneThread;
    }
    options.TurnUpright = false;
    options.MemoryBudget = 1;
    EXPECT_EQ(RunFramingJobWith(source, destination, kThin, {}, options).Status, FramingStatus::Framed);

    const std::uint64_t whole = (fileHeld ? static_cast<std::uint64_t>(QFileInfo(source).size()) : 0) + 2 * rows;
    EXPECT_EQ(LoadPhoto(source, PhotoReading{true, false, whole}).Picture.Width(), stored.Height());
    EXPECT_THROW(LoadPhoto(source, PhotoReading{true, false, whole - 1}), MemoryBudgetError);
  }
}

}  // namespace
}  // namespace velmora
