/* Fuzzes the skin library's reading of skin data compiled for the host:
 * on the emulated machine (skin_fuzz) the library's own branches give the
 * fuzzer no coverage, here they do. The library either refuses the data
 * without telling the host anything, or hands it only values inside the
 * ranges of the skin data format and applies the skin once, last. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "varskin/skin_format.h"

int SkinH_AttachRes(const void* data, int length, const char* password, int value1, int value2, int value3);

/* What the host library was told during the current input. */
static struct {
  unsigned settings;
  unsigned applied;
} told;

static void Require(int condition) {
  if (!condition) abort();
}

static void Setting(int valid) {
  Require(valid && told.applied == 0);
  ++told.settings;
}

int HostSetColor(int role, unsigned int rgb) {
  Setting(role >= 0 && role < VSKN_COLOR_COUNT && rgb <= 0xFFFFFFu);
  return 1;
}

int HostSetFont(int role, const char* family, int pointSize, int weight) {
  const size_t length = strlen(family);
  Setting(role >= 0 && role < VSKN_FONT_COUNT && length >= 1 && length <= VSKN_MAX_FONT_NAME && pointSize >= 4 &&
          pointSize <= 72 && weight >= 100 && weight <= 900);
  return 1;
}

int HostSetMetric(int id, int value) {
  Setting(id >= 0 && id < VSKN_METRIC_COUNT && value >= 0 && value <= 64);
  return 1;
}

int HostSetGradientStop(int gradient, int index, int position, unsigned int rgb) {
  Setting(gradient >= 0 && gradient < VSKN_GRADIENT_COUNT && index >= 0 && index < VSKN_MAX_GRADIENT_STOPS &&
          position >= 0 && position <= 255 && rgb <= 0xFFFFFFu);
  return 1;
}

int HostApplySkin(void) {
  ++told.applied;
  return 1;
}

int HostRemoveSkin(void) { return 1; }

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  told.settings = 0;
  told.applied = 0;
  const int attached = SkinH_AttachRes(data, (int)size, "", 0, 0, 0);
  if (attached) {
    Require(told.applied == 1);
  } else {
    Require(told.settings == 0 && told.applied == 0);
  }
  return 0;
}
