// velmora-frame with HEIC, AVIF, WebP and TIFF files: taken by their
// extension in any letter case, through pipes by their first bytes, written
// as WebP (lossless, or lossy with -Q) and TIFF, and a file of several pages
// framed from its first with a warning.

#include "cli/VelmoraFrameProcess.h"
#include "core/imagefiles/PictureFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::FrameResult;
using test::FrameRun;
using test::RunFrame;

// Runs the built program on small fixture pictures and judges it by exit status, messages and the
// files or bytes it writes. A test fills a FrameRun, RunFrame starts the child and waits for it,
// and the results land in the test's temporary folder. Where bytes are compared, both sides come
// from the program itself, so the check is that two routes agree, not that the frame looks right.
QString Fixture(const char* name) { return test::DataFile(QStringLiteral("formats/") + QLatin1String(name)); }

// gtest builds a new object for each test, so no test sees another's files; passes of a loop
// within one test do share the folder.
class VelmoraFrameFormatsTest : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }
  QString CopyAs(const char* fixture, const QString& name) {
    const QString to = Path(name);
    // QFile::copy refuses to overwrite, so a file left under this name would make the copy fail.
    QFile::remove(to);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_TRUE(QFile::copy(Fixture(fixture), to));
    return to;
  }
};

TEST_F(VelmoraFrameFormatsTest, ByExtensionInAnyCaseAndThroughPipes) {
  const QString temp = Path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  const struct {
    const char* fixture;
    const char* name;
  } cases[] = {{"rgb8-lzw.tif", "in.TIFF"}, {"rgb8-jpeg.tif", "in.Tif"}, {"lossless.webp", "in.WebP"},
               {"rgb.heic", "in.HEIC"},     {"rgb.heic", "in.heif"},    {"rgba.avif", "in.AVIF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString src = CopyAs(c.fixture, QString::fromUtf8(c.name));
    const QString reference = Path(QStringLiteral("reference.png"));
    FrameRun named;
    named.args = {src, reference};
    FrameResult r = RunFrame(named);
    // Has to stop the test here: reference.png is reused by each pass, and a failed run could
    // leave the previous picture to compare with.
    ASSERT_EQ(r.status, 0) << r.err.toStdString();

    FrameRun piped;
    piped.args = {QStringLiteral("-"), Path(QStringLiteral("piped.png"))};
    // Only the bytes reach the child, so the source's extension cannot help it.
    piped.input = test::FileBytes(src);
    piped.tempDirectory = temp;
    r = RunFrame(piped);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(test::FileBytes(piped.args[1]), test::FileBytes(reference));
  }
}

TEST_F(VelmoraFrameFormatsTest, WritesWebpAndTiffToFilesAndStandardOutput) {
  const QString temp = Path(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkpath(temp));
  const QString src = Fixture("rgb8-lzw.tif");
  for (const char* format : {"webp", "tif"}) {
    SCOPED_TRACE(format);
    const QString named = Path(QStringLiteral("out.") + QLatin1String(format));
    FrameRun run;
    run.args = {src, named};
    ASSERT_EQ(RunFrame(run).status, 0);
    FrameRun toPipe;
    // "-" has no extension to choose a format by, so --format names it.
    toPipe.args = {src, QStringLiteral("-"), QStringLiteral("--format"), QLatin1String(format)};
    toPipe.tempDirectory = temp;
    const FrameResult r = RunFrame(toPipe);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, test::FileBytes(named));
  }
  // Lossless unless a quality is given.
  FrameRun lossy;
  lossy.args = {src, Path(QStringLiteral("lossy.webp")), QStringLiteral("-Q"), QStringLiteral("80")};
  ASSERT_EQ(RunFrame(lossy).status, 0);
  // A WebP file starts with "RIFF", a four-byte size and "WEBP", so the first chunk's tag is at
  // offset 12: "VP8L" is lossless, "VP8 " with its space lossy. The out.webp read here was left by
  // the loop's first pass.
  EXPECT_EQ(test::FileBytes(Path(QStringLiteral("out.webp"))).mid(12, 4), QByteArray("VP8L"));
  EXPECT_EQ(test::FileBytes(lossy.args[1]).mid(12, 4), QByteArray("VP8 "));
  // HEIC and AVIF are read, never written.
  FrameRun heic;
  heic.args = {src, Path(QStringLiteral("out.heic"))};
  const FrameResult refused = RunFrame(heic);
  EXPECT_EQ(refused.status, 2);
  // The English text can be matched because FrameRun's default language is en_US.UTF-8.
  EXPECT_TRUE(refused.err.contains(QStringLiteral("HEIC and AVIF for reading only"))) << refused.err.toStdString();
  EXPECT_FALSE(QFile::exists(heic.args[1]));
  // Into a folder, a HEIC photo becomes a JPEG unless --format says otherwise.
  FrameRun folder;
  folder.args = {QStringLiteral("-q"), QStringLiteral("-o"), Path(QStringLiteral("framed")), Fixture("rgb.heic"), Fixture("rgb8-lzw.tif")};
  // args[2] is the folder after -o; keep its position if options are added in front.
  ASSERT_TRUE(QDir().mkpath(folder.args[2]));
  const FrameResult many = RunFrame(folder);
  EXPECT_EQ(many.status, 0) << many.err.toStdString();
  EXPECT_TRUE(QFile::exists(Path(QStringLiteral("framed/rgb.jpg"))));
  EXPECT_TRUE(QFile::exists(Path(QStringLiteral("framed/rgb8-lzw.tif"))));
}

TEST_F(VelmoraFrameFormatsTest, SeveralPagesOrFramesWarnAndFrameTheFirst) {
  for (const char* fixture : {"two-pages.tif", "animated.webp"}) {
    SCOPED_TRACE(fixture);
    FrameRun run;
    run.args = {Fixture(fixture), Path(QStringLiteral("first.png"))};
    const FrameResult r = RunFrame(run);
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Warning: the file holds several pictures; only the first was framed.")))
        << r.err.toStdString();
    const WorkingBitmap framed = LoadPicture(run.args[1]);
    EXPECT_EQ(framed.Width(), 40);
    // Column 20 is the middle of the 40, away from the left and right edges.
    EXPECT_NE(framed.GetPixel(20, 12), MakeColor(0, 0, 0));  // the first frame, not the black second
  }
}

}  // namespace
}  // namespace velmora
