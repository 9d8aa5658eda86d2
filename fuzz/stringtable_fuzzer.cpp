// Fuzzes the string table's load with arbitrary images, over a table that already holds texts,
// sometimes with memory running out. A load that succeeds gives the image's texts the ids 1, 2, ...
// in image order and keeps the image as the table's buffer; one that fails leaves the table as it
// was. Either way the table goes on working.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/pmcore_datatypes.h"
#include "core/pmcore_stringtable.h"
#include "fuzz_support.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// The live texts in id order, with their ids.
std::vector<std::pair<uint32_t, std::string>> contents(pmcore_stringtable_t table) {
  std::vector<std::pair<uint32_t, std::string>> texts;
  uint32_t count = 0;
  check(pmcore_stringtable_count(table, &count) == 0);
  for (uint32_t position = 0; position < count; ++position) {
    uint32_t id = 0;
    const char* text = nullptr;
    check(pmcore_stringtable_enum(table, position, &id, &text) == 0);
    check(text != nullptr);
    texts.emplace_back(id, text);
  }
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::manager_with_core();
  if (pmcore_datatypes_initialize() != 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  pmcore_stringtable_t table = nullptr;
  if (pmcore_stringtable_create(&table, 0) != 0) return 0;
  // Texts held before the load, one of them perhaps removed (the ids then have a gap).
  const uint8_t before = input.ConsumeIntegralInRange<uint8_t>(0, 4);
  for (uint8_t i = 0; i < before; ++i) {
    std::string text = input.ConsumeRandomLengthString(16);
    pmcore_stringtable_add(table, text.c_str(), nullptr);
  }
  if (input.ConsumeBool()) pmcore_stringtable_remove(table, 1);
  const auto old = contents(table);
  const int64_t budget = input.ConsumeBool() ? input.ConsumeIntegralInRange<int64_t>(0, 6) : -1;
  const std::vector<uint8_t> image = input.ConsumeRemainingBytes<uint8_t>();

  fuzzsupport::budget() = budget;
  const pmlib_error_t code = pmcore_stringtable_load(table, image.empty() ? nullptr : image.data(),
                                                     static_cast<uint32_t>(image.size()));
  fuzzsupport::budget() = -1;

  if (code == 0) {
    // The image's texts in order: each NUL starts the next one. NULs after the last text are
    // padding that the table does not keep.
    size_t kept = image.size();
    while (kept > 1 && image[kept - 1] == 0 && image[kept - 2] == 0) --kept;
    std::vector<std::string> texts;
    for (size_t i = 1; i < kept; ++i) {
      if (image[i - 1] == 0) texts.emplace_back(reinterpret_cast<const char*>(&image[i]));
    }
    const auto now = contents(table);
    check(now.size() == texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      check(now[i].first == i + 1);
      check(now[i].second == texts[i]);
      uint32_t found = 0;
      check(pmcore_stringtable_find(table, texts[i].c_str(), &found) == 0);
      const char* text = nullptr;
      check(pmcore_stringtable_get(table, found, &text) == 0 && texts[i] == text);
    }
    const char* buffer = nullptr;
    uint32_t buffer_size = 0;
    bool gaps = true;
    check(pmcore_stringtable_buffer(table, &buffer, &buffer_size, &gaps) == 0);
    check(!gaps);
    check(buffer_size == kept);
    check(std::memcmp(buffer, image.data(), kept) == 0);
  } else {
    check(contents(table) == old);
  }

  // The table keeps working: a new text gets the next id, a removed one is gone.
  uint32_t id = 0;
  if (pmcore_stringtable_add(table, "a text no image holds\x01", &id) == 0) {
    const char* text = nullptr;
    check(pmcore_stringtable_get(table, id, &text) == 0);
    check(pmcore_stringtable_remove(table, id) == 0);
    check(pmcore_stringtable_get(table, id, &text) != 0);
  }
  pmcore_stringtable_delete(table);
  return 0;
}
