/* libzerov-codecs.so: links the libraries zerov needs only to save (the
 * PNG reader, the quantizer and the JPEG library) for the tool, which loads
 * it on demand, and hands out their functions. Being linked to them, it is
 * also what makes the package depend on them. */
#include "on_demand/codec_calls.h"

#define ZEROV_CODEC_ENTRY(result, name, parameters, arguments) name,

__attribute__((visibility("default"))) const struct ZerovCodecCalls* zerov_codec_calls(void) {
  static const struct ZerovCodecCalls calls = {
      sizeof(struct ZerovCodecCalls),
      ZEROV_PNG_CALLS(ZEROV_CODEC_ENTRY)
      ZEROV_PNG_NORETURN_CALLS(ZEROV_CODEC_ENTRY)
#if ZEROV_CODECS_QUANTIZER
      ZEROV_QUANTIZER_CALLS(ZEROV_CODEC_ENTRY)
#endif
#if ZEROV_CODECS_JPEG
      ZEROV_JPEG_CALLS(ZEROV_CODEC_ENTRY)
#endif
  };
  return &calls;
}
