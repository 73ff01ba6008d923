/*
 * Builds a list of named GIF files in memory, from plain single images to files that are cut short
 * or malformed. Each block chains GifBuilder calls in the order the bytes stand in the file, then
 * stores the result with a flag that is false for the damaged or incomplete ones.
 */
#include "support/sample_gifs.h"

namespace zerov::test {

ColorTable SampleTable(size_t entries) { return GradientTable(entries, 3); }

// The offset left + top shifts the stripes with the position. At (3, 2) with 8 colours it is 5, so
// the first pixels are 5, 4, 3 and then (21 + 1 + 5) % 8 = 3.
ImageSpec SampleImage(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int colors) {
  return ImageAt(left, top, width, height).Striped(colors, 7, 3, left + top);
}

std::vector<SampleGif> SampleGifs() {
  std::vector<SampleGif> samples;
  auto add = [&](const std::string& name, const GifBuilder& gif, bool whole) {
    samples.push_back({name, gif.bytes(), whole});
  };
  {
    GifBuilder gif;
    gif.Header().Screen({13, 9, SampleTable(4), 8, 0, 0}).Image(SampleImage(0, 0, 13, 9, 4)).Trailer();
    add("one_image", gif, true);
  }
  {
    GifBuilder gif;
    // 23 rows are no multiple of 8, so the interlace passes are uneven: 3, 3, 6 and 11 rows.
    const ImageSpec image = SampleImage(0, 0, 17, 23, 16).Interlaced();
    gif.Header("GIF87a").Screen({17, 23, SampleTable(16), 8, 0, 49}).Image(image).Trailer();
    add("interlaced_aspect", gif, true);
  }
  {
    GifBuilder gif;
    const ImageSpec image = SampleImage(0, 0, 31, 40, 256).Interlaced();
    gif.Header("GIF87a").Screen({31, 40, SampleTable(256), 8, 0, 0}).Image(image).Trailer();
    add("interlaced_256", gif, true);
  }
  {
    GifBuilder gif;
    // The image covers columns 3 to 7 and rows 2 to 5 only; the rest of the screen shows
    // background index 5.
    gif.Header().Screen({12, 10, SampleTable(8), 8, 5, 0}).Image(SampleImage(3, 2, 5, 4, 8)).Trailer();
    add("backdrop", gif, true);
  }
  {
    GifBuilder gif;
    // Reaches 12 both ways, past the 10 x 10 screen, and overlaps the first image at columns and
    // rows 4 and 5.
    const ImageSpec second = SampleImage(4, 4, 8, 8, 4).WithLocal(GradientTable(4, 9));
    gif.Header().Screen({10, 10, SampleTable(4), 8, 1, 0}).Image(SampleImage(0, 0, 6, 6, 4)).Image(second).Trailer();
    add("local_table_rgb_grows", gif, true);
  }
  {
    GifBuilder gif;
    gif.Header().Screen({8, 8, SampleTable(2), 8, 0, 0}).Comment("comment").GraphicControl(1, 10, 0);
    gif.Extension(0xFF, {{'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, {1, 0, 0}});
    gif.Image(SampleImage(0, 0, 8, 8, 2).WithSubBlocks(7)).Trailer();
    add("extensions_small_subblocks", gif, true);
  }
  {
    GifBuilder gif;
    gif.Header().Screen({300, 200, SampleTable(256), 8, 0, 0}).Image(SampleImage(0, 0, 300, 200, 256)).Trailer();
    add("bands_256_colours", gif, true);
  }
  {
    // The image data stops after two bytes, with no terminator or trailer.
    GifBuilder gif;
    const ImageSpec image = SampleImage(0, 0, 4, 4, 4);
    gif.Header().Screen({4, 4, SampleTable(4), 8, 0, 0}).ImageDescriptor(image).CodeSize(2);
    std::vector<uint8_t> packed = PackCodes(LzwCodes(image.pixels, 2));
    // 16 bits hold the clear code and three codes at 3 bits, then one at 4: pixels 0, 3, 2, 2 of
    // the 16.
    packed.resize(2);
    gif.SubBlocks(SplitSubBlocks(packed), false);
    add("truncated_data", gif, false);
  }
  {
    // Code 7 comes before the table holds it.
    GifBuilder gif;
    gif.Header().Screen({4, 2, SampleTable(4), 8, 0, 0}).ImageDescriptor(SampleImage(0, 0, 4, 2, 4)).CodeSize(2);
    // After clear (4) the next free code is 6, and the first code (1) adds no entry, so 7 is out
    // of reach. The end code 5 comes too late to matter.
    gif.SubBlocks(SplitSubBlocks(PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}))).Trailer();
    add("bad_code", gif, false);
  }
  {
    GifBuilder gif;
    gif.Header("GIF89b").Screen({4, 4, SampleTable(4), 8, 0, 0}).Image(SampleImage(0, 0, 4, 4, 4)).Trailer();
    add("bad_signature", gif, false);
  }
  {
    GifBuilder gif;
    // Stands where an image, extension or trailer byte is due.
    gif.Header().Screen({4, 4, SampleTable(4), 8, 0, 0}).Byte(0x99).Trailer();
    add("unknown_block", gif, false);
  }
  {
    GifBuilder gif;
    gif.Header().Screen({6, 6, {}, 8, 0, 0}).Image(SampleImage(1, 1, 3, 3, 4)).Trailer();
    add("no_tables", gif, true);
  }
  {
    GifBuilder gif;
    // The image data is complete; just the trailer is absent.
    gif.Header().Screen({5, 5, SampleTable(4), 8, 0, 0}).Image(SampleImage(0, 0, 5, 5, 4));
    add("no_trailer", gif, false);
  }
  samples.push_back({"empty", {}, false});
  samples.push_back({"signature_only", {'G', 'I', 'F', '8', '9', 'a'}, false});
  return samples;
}

}  // namespace zerov::test
