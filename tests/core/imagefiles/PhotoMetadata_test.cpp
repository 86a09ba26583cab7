// The metadata blocks: what libexif finds sound, how EXIF and XMP are
// rewritten, which profiles travel, and how JPEG markers and PNG chunks carry
// them in both directions, damaged ones ignored without failing the picture.

#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/imagefiles/PngPicture.h"
#include "support/PhotoFiles.h"
#include "support/ExifReading.h"
#include "support/TestSupport.h"

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>
#include <lcms2.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

namespace velmora {
namespace {

using test::TiffBuilder;
using E = TiffBuilder::Entry;
// TIFF type 3 is a 16-bit SHORT. The value 6 is what the soundness cases expect back as
// Orientation::RightTop.
constexpr E kSix{test::kTagOrientation, 3, 1, 6};

// The block comes through JpegPicture's own marker reading, so a regression there also shows up in
// the EXIF and PNG tests that start from it.
QByteArray FixtureExif() {
  JpegPicture jpeg;
  jpeg.LoadFromFile(test::DataFile(QStringLiteral("photos/orient-6.jpg")));
  return jpeg.Metadata().Exif;
}

QByteArray WideRgb() { return test::FileBytes(test::DataFile(QStringLiteral("photos/wide-rgb.icc"))); }

using test::Exif;
using test::ReadExif;
// Returns -1 when the directory lacks the tag, which lets a test assert absence. Any format other
// than SHORT is read as a four-byte LONG, so use it for these two formats alone.
long NumberOf(ExifData* d, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
  if (!e) return -1;
  const ExifByteOrder o = exif_data_get_byte_order(d);
  return e->format == EXIF_FORMAT_SHORT ? exif_get_short(e->data, o) : static_cast<long>(exif_get_long(e->data, o));
}

// --- EXIF ----------------------------------------------------------------------------

TEST(ExifBlocks, SoundBlocksAndDamagedOnes) {
  struct Case {
    const char* name;
    QByteArray tiff;
    bool sound;
  };
  std::vector<Case> cases;
  cases.push_back({"a camera's block (exiftool)", FixtureExif(), true});
  {
    TiffBuilder t;
    // Offset just past the directory: 8 header bytes, a 2-byte entry count, two 12-byte entries
    // and the 4-byte link to the next directory, 38 in all. "Acme" with its NUL takes 5 bytes, one
    // too many to sit inside the entry, so the entry holds this offset instead.
    const std::uint32_t text = 8 + 2 + 2 * 12 + 4;
    t.Directory({kSix, {test::kTagMake, 2, 5, text}});
    t.Append(QByteArray("Acme", 5));
    cases.push_back({"orientation and make, built by hand", t.Bytes(), true});
  }
  {
    TiffBuilder t;
    t.Directory({kSix, {test::kTagMake, 2, 5, 0x7FFF0000u}});
    cases.push_back({"the make outside the block", t.Bytes(), false});
  }
  {
    TiffBuilder t;
    // The offset 30 is inside the 38-byte block, but 30 + 40 = 70 is not. This checks the end of
    // the value, where the case above checks its start.
    t.Directory({kSix, {test::kTagMake, 2, 40, 30}});
    cases.push_back({"the make running past the end", t.Bytes(), false});
  }
  {
    TiffBuilder t;
    // Offset 8 is where this very directory begins, so following the pointer would lead back to
    // it.
    t.Directory({kSix, {test::kTagExifPointer, 4, 1, 8}});
    cases.push_back({"the EXIF directory is the first one", t.Bytes(), false});
  }
  {
    TiffBuilder t;
    t.Directory({kSix, kSix});
    cases.push_back({"one tag twice", t.Bytes(), false});
  }
  {
    TiffBuilder t;
    t.Directory({kSix}, 0, 3000);
    cases.push_back({"3000 entries claimed, one there", t.Bytes(), false});
  }
  {
    TiffBuilder t(0x10000u);
    t.Directory({kSix});
    cases.push_back({"the first directory beyond the block", t.Bytes(), false});
  }
  // The explicit length keeps the NUL in the byte-order mark. Four bytes are half of the 8-byte
  // TIFF header.
  cases.push_back({"too short for a header", QByteArray("II*\0", 4), false});
  cases.push_back({"empty", QByteArray(), false});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ExifFacts facts = InspectExif(k.tiff);
    EXPECT_EQ(facts.Sound, k.sound);
    // An unsound block reports TopLeft even where a readable orientation entry of 6 is present, so
    // a damaged block never turns the picture.
    EXPECT_EQ(facts.StatedOrientation, k.sound ? Orientation::RightTop : Orientation::TopLeft);
    // Rewriting has to agree with inspection: it yields an empty block exactly for the cases that
    // InspectExif rejects.
    EXPECT_EQ(RewriteExif(k.tiff, 10, 20, true).isEmpty(), !k.sound);
  }
}

// libexif copies each entry's value; entries that share one stretch would
// have it copied again and again. The copies are capped, so a block that
// asks for more than the cap is dropped while a smaller one of the same
// shape is read.
TEST(ExifBlocks, ValuesSharedByManyEntriesAreCapped) {
  // Builds a block whose entries all point at one 30000-byte stretch. With 100 entries the stretch
  // starts at 8 + 2 + 101 * 12 + 4 = 1226, so a file of about 31 KB asks for 3,000,000 bytes of
  // copies. The extra entry in the sum is kSix.
  const auto shared = [](int entries) {
    constexpr std::uint32_t kValueBytes = 30000;
    TiffBuilder t;
    const std::uint32_t value = 8 + 2 + static_cast<std::uint32_t>(entries + 1) * 12 + 4;
    std::vector<E> list{kSix};
    // Each entry gets its own tag, since a repeated tag alone would make the block unsound and
    // hide what the cap does. Type 7 has one byte per component, so the count equals the size in
    // bytes.
    for (int i = 0; i < entries; ++i)
      list.push_back({static_cast<std::uint16_t>(0xC000 + i), 7, kValueBytes, value});
    t.Directory(list);
    t.Append(QByteArray(static_cast<qsizetype>(kValueBytes), 'v'));
    return t.Bytes();
  };
  EXPECT_TRUE(InspectExif(shared(100)).Sound) << "3 MB of copies, below the cap";
  EXPECT_FALSE(InspectExif(shared(200)).Sound) << "6 MB of copies, beyond the cap";
}

TEST(ExifBlocks, RewritingDropsTheThumbnailAndStatesTheNewPicture) {
  const QByteArray camera = FixtureExif();
  // Without a thumbnail in the source block, the check below that it is gone would pass for
  // nothing.
  ASSERT_TRUE(ReadExif(camera)->data != nullptr) << "the fixture has a thumbnail";
  for (const bool turned : {false, true}) {
    SCOPED_TRACE(turned ? "turned" : "as stored");
    const Exif e = ReadExif(RewriteExif(camera, 64, 32, turned));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, nullptr);
    EXPECT_EQ(e->ifd[EXIF_IFD_1]->count, 0u);
    // A turned picture already has its pixels upright, so the block must say 1 or viewers would
    // turn it again. Pixels kept as stored still need the 6.
    EXPECT_EQ(NumberOf(e.get(), EXIF_IFD_0, EXIF_TAG_ORIENTATION), turned ? 1 : 6);
    EXPECT_GT(e->ifd[EXIF_IFD_GPS]->count, 0u) << "the location stays";
  }
  // Pixel dimensions that the block states follow the picture, in their
  // own format; absent ones are not added.
  TiffBuilder t;
  // The second directory starts right behind the first, at 8 + 2 + 24 + 4 = 38. The pointer entry
  // has to name that offset before the directory is appended.
  const std::uint32_t exifDirectory = 8 + 2 + 2 * 12 + 4;
  t.Directory({kSix, {test::kTagExifPointer, 4, 1, exifDirectory}});
  // The width is a SHORT and the height a LONG on purpose: NumberOf reads by the stated format, so
  // both forms of the rewrite are exercised.
  t.Directory({{0xA002, 3, 1, 32}, {0xA003, 4, 1, 64}});
  const Exif e = ReadExif(RewriteExif(t.Bytes(), 640, 480, true));
  ASSERT_TRUE(e);
  EXPECT_EQ(NumberOf(e.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION), 640);
  EXPECT_EQ(NumberOf(e.get(), EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION), 480);
  // The source block has no image width in its first directory, and -1 shows that the rewrite did
  // not put one there.
  EXPECT_EQ(NumberOf(e.get(), EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH), -1);
}

// --- XMP -----------------------------------------------------------------------------

TEST(XmpPackets, TheOrientationPropertySaysOneOnlyWhenTurned) {
  struct Case {
    const char* packet;
    const char* turned;
  };
  // Attribute and element forms are both covered, and surrounding blanks must survive. Only a
  // single digit from 1 to 8 is a value to replace: 9 and 66 stay, as does a longer property name
  // that merely starts the same. The last two packets break off early, one after its digit and one
  // before it.
  const Case cases[] = {
      {"<rdf:Description tiff:Orientation=\"6\"/>", "<rdf:Description tiff:Orientation=\"1\"/>"},
      {"<rdf:Description tiff:Orientation = '8' />", "<rdf:Description tiff:Orientation = '1' />"},
      {"<tiff:Orientation>3</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
      {"<tiff:Orientation>\n 5 </tiff:Orientation>", "<tiff:Orientation>\n 1 </tiff:Orientation>"},
      {"<tiff:Orientation>1</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
      {"<tiff:Orientation>9</tiff:Orientation>", "<tiff:Orientation>9</tiff:Orientation>"},
      {"<tiff:Orientation>66</tiff:Orientation>", "<tiff:Orientation>66</tiff:Orientation>"},
      {"<tiff:OrientationNote>6</tiff:OrientationNote>", "<tiff:OrientationNote>6</tiff:OrientationNote>"},
      {"tiff:Orientation=\"6", "tiff:Orientation=\"1"},
      {"tiff:Orientation=", "tiff:Orientation="},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.packet);
    EXPECT_EQ(RewriteXmp(QByteArray(k.packet), true), QByteArray(k.turned));
    // Without a turn the packet has to come back byte for byte.
    EXPECT_EQ(RewriteXmp(QByteArray(k.packet), false), QByteArray(k.packet));
  }
  // One byte over the limit drops the whole packet, even when no orientation needs changing.
  EXPECT_TRUE(RewriteXmp(QByteArray(PhotoMetadataLimits::max_incl_xmp_bytes + 1, ' '), false).isEmpty());
}

// --- profiles ------------------------------------------------------------------------

QByteArray Saved(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  QByteArray bytes(static_cast<qsizetype>(size), '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

// An RGB profile made large by tone curves of many points, so that it needs
// several JPEG markers.
QByteArray LargeRgbProfile() {
  // Three different curves: equal ones would be stored once.
  cmsToneCurve* curves[3];
  for (int c = 0; c < 3; ++c) {
    // Each curve takes 30000 * 2 = 60000 bytes, so three make a little over 180000. That is more
    // than two markers hold (131038) and less than three (196557), which the chunk tests rely on.
    std::vector<cmsUInt16Number> points(30000);
    for (std::size_t i = 0; i < points.size(); ++i)
      points[i] = static_cast<cmsUInt16Number>(i * (65535 - 100 * static_cast<std::size_t>(c)) / (points.size() - 1));
    curves[c] = cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(points.size()), points.data());
  }
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  const QByteArray bytes = Saved(cmsCreateRGBProfile(&white, &primaries, curves));
  // Freed after Saved has closed the profile, because cmsCreateRGBProfile stores its own copies
  // and leaves these with the caller.
  for (cmsToneCurve* curve : curves) cmsFreeToneCurve(curve);
  return bytes;
}

TEST(Profiles, WhatEachProfileDescribes) {
  const QByteArray rgb = WideRgb();
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  const QByteArray gray = Saved(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  QByteArray wrongSize = rgb;
  wrongSize[3] = static_cast<char>(wrongSize[3] + 100);  // the header claims more than there is
  QByteArray noCurves = rgb;
  // The replacement has the same length as the signatures, so the tag offsets and the stated size
  // stay right and the curve types are the only damage.
  noCurves.replace("curv", "junk").replace("para", "junk");
  ASSERT_NE(noCurves, rgb);
  struct Case {
    const char* name;
    QByteArray icc;
    ProfileKind kind;
  };
  // Other stands for a profile that can be read but is not RGB, Unusable for one that cannot serve
  // at all. The cut at 140 leaves the 128-byte header, the 4-byte tag count and 8 bytes of the
  // first 12-byte tag entry.
  const Case cases[] = {
      {"RGB (Adobe RGB primaries)", rgb, ProfileKind::Rgb},
      {"large RGB", LargeRgbProfile(), ProfileKind::Rgb},
      {"gray", gray, ProfileKind::Other},
      {"cut after the header", rgb.left(140), ProfileKind::Unusable},
      {"curves of an unknown type", noCurves, ProfileKind::Unusable},
      {"not a profile", QByteArray(600, 'x'), ProfileKind::Unusable},
      {"a colour space that no signature names (fuzz finding)",
       test::FileBytes(test::DataFile(QStringLiteral("photos/fuzz-findings/icc-unnamed-colour-space.icc"))),
       ProfileKind::Other},
      {"empty", QByteArray(), ProfileKind::Unusable},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(KindOfProfile(k.icc), k.kind);
  }
}

// --- JPEG markers --------------------------------------------------------------------

QByteArray JpegWith(const PhotoMetadata& m) {
  JpegPicture jpeg;
  jpeg.Assign(test::PhotoLike(24, 16));
  jpeg.SetMetadata(m);
  jpeg.Compress();
  return jpeg.CompressedData();
}

TEST(JpegMarkers, AProfileLongerThanOneMarkerIsSplitAndJoined) {
  const QByteArray profile = LargeRgbProfile();
  // A marker's length field allows 65535 bytes including itself. Taking off its 2 bytes and the 14
  // of the ICC header leaves 65519 for the profile. Exceeding two such portions guarantees at
  // least three chunks.
  ASSERT_GT(profile.size(), 2 * 65519);
  const QByteArray file = JpegWith({{}, {}, profile});
  std::vector<int> numbers;
  for (const test::JpegSegment& s : test::JpegSegments(file)) {
    if (s.code != 0xE2) continue;
    // The identifier is 12 bytes with its NUL. Byte 12 then holds the chunk's number and byte 13
    // the count of chunks.
    ASSERT_TRUE(s.body.startsWith(QByteArray("ICC_PROFILE\0", 12)));
    numbers.push_back(static_cast<unsigned char>(s.body[12]));
    // Adding 65518 before dividing rounds up: for about 180000 bytes, 245518 / 65519 gives 3.
    EXPECT_EQ(static_cast<unsigned char>(s.body[13]), (profile.size() + 65518) / 65519) << "the count";
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>((profile.size() + 65518) / 65519));
  // Numbers start at 1, not 0, and rise in file order.
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<int>(i + 1));
  JpegPicture back;
  back.LoadFromData(file, QStringLiteral("icc.jpg"));
  EXPECT_EQ(back.Metadata().Icc, profile);
}

// A profile whose chunks do not make a whole is not used; the picture reads.
TEST(JpegMarkers, ProfileChunksThatDoNotMakeAWholeAreIgnored) {
  const QByteArray profile = LargeRgbProfile();
  const QByteArray file = JpegWith({{}, {}, profile});
  std::vector<test::JpegSegment> segments = test::JpegSegments(file);
  // Finds a chunk by the number it carries and returns its whole body, header included. An empty
  // result means there is no such chunk.
  const auto chunk = [&](int number) {
    for (const test::JpegSegment& s : segments)
      if (s.code == 0xE2 && static_cast<unsigned char>(s.body[12]) == number) return s.body;
    return QByteArray();
  };
  // The file without its APP2 markers, to put chunks back in other ways.
  QByteArray bare = file;
  for (int n = 3; n >= 1; --n) {
    const QByteArray body = chunk(n);
    const qsizetype at = bare.indexOf(body);
    // Guards against a chunk that was not found, where indexOf gives -1 and the removal below
    // would cut at the wrong place.
    ASSERT_GT(at, 4);
    // The body is preceded by the two marker bytes and the two length bytes, so the cut starts 4
    // earlier and is 4 longer.
    bare.remove(at - 4, body.size() + 4);
  }
  const auto with = [&](const std::vector<QByteArray>& chunks) {
    QByteArray f = bare;
    // Each segment is spliced in right after SOI, ahead of those already there. Going through the
    // list backwards therefore leaves the chunks in the order the case names.
    for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) f = test::WithJpegSegment(f, 0xE2, *it);
    return f;
  };
  // Byte 12 is the number and byte 13 the count. The arguments are the chunk to copy, the count to
  // claim, then the number to claim, so renumbered(3, 3, 4) is chunk 3 of 3 posing as number 4.
  const auto renumbered = [&](int number, int count, int as) {
    QByteArray b = chunk(number);
    b[12] = static_cast<char>(as);
    b[13] = static_cast<char>(count);
    return b;
  };
  struct Case {
    const char* name;
    QByteArray file;
    bool whole;
  };
  // Order does not matter as long as the numbers 1 to 3 each appear once and the counts agree.
  // Each remaining case breaks one of these conditions.
  const Case cases[] = {
      {"all three in order", with({chunk(1), chunk(2), chunk(3)}), true},
      {"all three out of order", with({chunk(3), chunk(1), chunk(2)}), true},
      {"the second missing", with({chunk(1), chunk(3)}), false},
      {"a count that differs", with({chunk(1), renumbered(2, 4, 2), chunk(3)}), false},
      {"number 0", with({renumbered(1, 3, 0), chunk(2), chunk(3)}), false},
      {"a number beyond the count", with({chunk(1), chunk(2), renumbered(3, 3, 4)}), false},
      {"a number twice", with({chunk(1), chunk(2), chunk(2), chunk(3)}), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JpegPicture p;
    p.LoadFromData(k.file, QStringLiteral("chunks.jpg"));
    // The outcome is all or nothing: no partly joined profile may be reported.
    EXPECT_EQ(p.Metadata().Icc, k.whole ? profile : QByteArray());
    EXPECT_NO_THROW(p.Bitmap());
  }
}

TEST(JpegMarkers, TheFirstExifAndXmpMarkersCount) {
  const QByteArray exif = FixtureExif();
  const QByteArray xmp("<x:xmpmeta>first</x:xmpmeta>");
  QByteArray file = JpegWith({exif, xmp, {}});
  // This block is no complete EXIF directory, yet it is expected back unchanged: loading hands
  // over the bytes as found, and judging them is left to InspectExif.
  file = test::WithJpegSegment(file, 0xE1, QByteArray("Exif\0\0", 6) + QByteArray("MM\0*later", 9));
  file = test::WithJpegSegment(file, 0xE1, QByteArray("http://ns.adobe.com/xmp/extension/\0", 35) + "ext");
  // The spliced markers come right after SOI, ahead of the written ones.
  JpegPicture p;
  p.LoadFromData(file, QStringLiteral("first.jpg"));
  EXPECT_EQ(p.Metadata().Exif, QByteArray("MM\0*later", 9)) << "the first EXIF marker in the file";
  EXPECT_EQ(p.Metadata().Xmp, xmp) << "extended XMP is not the packet";
}

TEST(JpegMarkers, BlocksBeyondTheirMarkersAreLeftOut) {
  const PhotoMetadata big{QByteArray(PhotoMetadataLimits::max_incl_exif_bytes + 1, 'e'),
                          QByteArray(PhotoMetadataLimits::max_incl_xmp_bytes + 1, 'x'), {}};
  // EXIF and XMP both travel in APP1, code 0xE1, so one check covers the two blocks.
  for (const test::JpegSegment& s : test::JpegSegments(JpegWith(big))) EXPECT_NE(s.code, 0xE1);
  // The limits are inclusive: blocks of exactly the maximum size must make the full round trip.
  const PhotoMetadata fits{QByteArray(PhotoMetadataLimits::max_incl_exif_bytes, 'e'),
                           QByteArray(PhotoMetadataLimits::max_incl_xmp_bytes, 'x'), {}};
  JpegPicture p;
  p.LoadFromData(JpegWith(fits), QStringLiteral("full.jpg"));
  EXPECT_EQ(p.Metadata(), fits);
}

// --- PNG chunks ----------------------------------------------------------------------

QByteArray Deflated(const QByteArray& data) {
  // compressBound gives the worst-case size for the buffer. compress2 then replaces it with the
  // real length, to which the result is trimmed.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  QByteArray out(static_cast<qsizetype>(size), '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
            static_cast<uLong>(data.size()), 9);
  out.resize(static_cast<qsizetype>(size));
  return out;
}

QByteArray PngOf(const WorkingBitmap& b, const PhotoMetadata& m = {}) {
  PngPicture png;
  png.Assign(b);
  png.SetMetadata(m);
  QByteArray out;
  // Save hands out the file in pieces, which are joined here in the order they arrive.
  png.Save([&](std::span<const std::uint8_t> s) { out.append(reinterpret_cast<const char*>(s.data()), static_cast<qsizetype>(s.size())); });
  return out;
}

PhotoMetadata PngMetadata(const QByteArray& file) {
  PngPicture p;
  p.LoadFromData({reinterpret_cast<const std::uint8_t*>(file.constData()), static_cast<std::size_t>(file.size())},
                 QStringLiteral("meta.png"));
  // Checked for every file read through this helper, so each damaged metadata case also proves
  // that the picture itself still decodes.
  EXPECT_FALSE(p.Bitmap().Empty());
  return p.Metadata();
}

TEST(PngChunks, WrittenMetadataReadBack) {
  const PhotoMetadata m{FixtureExif(), QByteArray("<x:xmpmeta>packet</x:xmpmeta>"), WideRgb()};
  const QByteArray file = PngOf(test::PhotoLike(8, 8), m);
  const std::vector<test::PngChunk> chunks = test::PngChunks(file);
  // Stops the test before the fixed indexes below could run past the end.
  ASSERT_GE(chunks.size(), 5u);
  // PNG requires the profile ahead of the palette and the image data, hence its place right after
  // the header chunk.
  EXPECT_EQ(chunks[1].type, "iCCP");
  EXPECT_TRUE(chunks[1].data.startsWith(QByteArray("ICC profile\0\0", 13))) << "name, zero, method 0";
  EXPECT_EQ(chunks[2].type, "eXIf");
  EXPECT_EQ(chunks[2].data, m.Exif);
  EXPECT_EQ(chunks[3].type, "iTXt");
  // The keyword has 17 characters. The five zeros are its terminator, the compression flag, the
  // compression method, an empty language tag and an empty translated keyword, which makes 22.
  EXPECT_EQ(chunks[3].data, QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + m.Xmp);
  EXPECT_EQ(PngMetadata(file), m);
}

TEST(PngChunks, MetadataChunksAsFilesHaveThem) {
  const QByteArray plain = PngOf(test::PhotoLike(8, 8));
  WorkingBitmap palette = test::RandomPicture(8, 8, 8);
  const QByteArray indexed = PngOf(palette);
  const QByteArray icc = WideRgb();
  const QByteArray iccp = QByteArray("ICC profile\0\0", 13) + Deflated(icc);
  // The final 12 bytes are the empty IEND chunk: length, type and checksum of 4 bytes each. The
  // new chunk goes just before it, behind all image data.
  const auto afterIdat = [](const QByteArray& png, const QByteArray& chunk) { return png.left(png.size() - 12) + chunk + png.right(12); };
  // Unlike the chunks PngPicture writes, these name a language, so the reader has to skip a field
  // of varying length to reach the text.
  const auto xmpChunk = [](bool compressed, const QByteArray& text) {
    return test::PngChunkBytes("iTXt", QByteArray("XML:com.adobe.xmp\0", 18) + (compressed ? QByteArray("\1\0", 2) : QByteArray("\0\0", 2)) +
                                           QByteArray("en\0\0", 4) + (compressed ? Deflated(text) : text));
  };
  struct Case {
    const char* name;
    QByteArray file;
    PhotoMetadata want;
  };
  // XMP and EXIF count even behind the image data, while a profile there is ignored. With two EXIF
  // chunks the outer call splices last, so its chunk comes first in the file and wins. The broken
  // zlib case swaps 9 bytes for 9, keeping the length. The oversized profile is one byte beyond 16
  // MiB once inflated, though its zeros deflate to a tiny fraction of that.
  const Case cases[] = {
      {"compressed XMP", test::WithPngChunk(plain, xmpChunk(true, "<packet/>")), {{}, "<packet/>", {}}},
      {"XMP after the image data", afterIdat(plain, xmpChunk(false, "<late/>")), {{}, "<late/>", {}}},
      {"other text chunks", test::WithPngChunk(plain, test::PngChunkBytes("iTXt", QByteArray("Comment\0\0\0\0\0hi", 15))), {}},
      {"EXIF after the image data", afterIdat(plain, test::PngChunkBytes("eXIf", FixtureExif())), {FixtureExif(), {}, {}}},
      {"a second EXIF chunk", test::WithPngChunk(test::WithPngChunk(plain, test::PngChunkBytes("eXIf", "MM\0*second")),
                                                 test::PngChunkBytes("eXIf", FixtureExif())),
       {FixtureExif(), {}, {}}},
      {"a profile", test::WithPngChunk(plain, test::PngChunkBytes("iCCP", iccp)), {{}, {}, icc}},
      {"a profile after PLTE", afterIdat(indexed, test::PngChunkBytes("iCCP", iccp)), {}},
      {"a profile of broken zlib data", test::WithPngChunk(plain, test::PngChunkBytes("iCCP", iccp.left(iccp.size() - 9) + "broken!!!")), {}},
      {"a profile cut short", test::WithPngChunk(plain, test::PngChunkBytes("iCCP", iccp.left(iccp.size() / 2))), {}},
      {"a profile without a name", test::WithPngChunk(plain, test::PngChunkBytes("iCCP", QByteArray("\0\0", 2) + Deflated(icc))), {}},
      {"a profile inflating beyond 16 MiB",
       test::WithPngChunk(plain, test::PngChunkBytes("iCCP", QByteArray("bomb\0\0", 6) + Deflated(QByteArray((16 << 20) + 1, '\0')))),
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(PngMetadata(k.file), k.want);
  }
}

}  // namespace
}  // namespace velmora
