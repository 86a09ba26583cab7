// Atomic writes: a write that does not reach the file system whole is an
// error and leaves the destination exactly as it was. The failures are real
// ones from the kernel: a file-size limit (RLIMIT_FSIZE) makes the write(2)
// that QSaveFile issues on its final flush fail, as a full disk does.

#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"
#include "core/support/IniFile.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


#include <vector>

namespace velmora {
namespace {

using test::FileSizeLimit;

class AtomicWrite : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  QByteArray Contents(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
  }
  void Put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }
  QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// Many small pieces stay in QSaveFile's buffer until the end, so only the
// final flush meets the limit: the case that used to be taken for success.
TEST_F(AtomicWrite, FailedFinalFlushIsAnErrorAndKeepsTheOldFile) {
  const QString kept = Path("kept.bin");
  const QString fresh = Path("fresh.bin");
  Put(kept, "old contents");
  const std::vector<std::uint8_t> piece(100, 0x5A);
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.Ok());
    for (const QString& path : {kept, fresh}) {
      EXPECT_THROW(WriteFileAtomically(path,
                                       [&](const auto& sink) {
                                         for (int k = 0; k < 50; ++k) sink(piece);
                                       }),
                   ImageIoError)
          << path.toStdString();
    }
    // Under the limit the same path works: the failure is the size, not the set-up.
    WriteFileAtomically(fresh, [&](const auto& sink) { sink(piece); });
  }
  EXPECT_EQ(Contents(kept), QByteArray("old contents"));
  EXPECT_EQ(Contents(fresh).size(), 100);
  EXPECT_EQ(Files(), (QStringList{QStringLiteral("fresh.bin"), QStringLiteral("kept.bin")}));  // no temporary file left
}

TEST_F(AtomicWrite, EveryWriterReportsTheFailure) {
  WorkingBitmap noise = test::RandomPicture(64, 64, 24, 1);
  const QString bmp = Path("a.bmp"), png = Path("a.png"), jpg = Path("a.jpg");
  for (const QString& p : {bmp, png, jpg}) Put(p, "before");
  {
    FileSizeLimit limit(8192);  // each picture is 12 KB or more
    ASSERT_TRUE(limit.Ok());
    EXPECT_THROW(noise.SaveToFile(bmp), ImageIoError);
    PngPicture p;
    p.Assign(noise);
    EXPECT_THROW(p.SaveToFile(png), ImageIoError);
    JpegPicture j;
    j.Assign(noise);
    j.SetQuality(100);
    EXPECT_THROW(j.SaveToFile(jpg), ImageIoError);
  }
  for (const QString& p : {bmp, png, jpg}) EXPECT_EQ(Contents(p), QByteArray("before")) << p.toStdString();
  EXPECT_EQ(Files().size(), 3);
}

TEST_F(AtomicWrite, SettingsFileKeptWhenItsWriteFails) {
  const QString ini = Path("velmora.INI");
  Put(ini, "[Main]\nFrameThickness=8\n");
  {
    FileSizeLimit limit(64);
    ASSERT_TRUE(limit.Ok());
    IniWriteString(QStringLiteral("Main"), QStringLiteral("Note"), QString(200, u'x'), ini);  // never throws
  }
  EXPECT_EQ(Contents(ini), QByteArray("[Main]\nFrameThickness=8\n"));
  EXPECT_EQ(Files(), QStringList{QStringLiteral("velmora.INI")});
}

}  // namespace
}  // namespace velmora
