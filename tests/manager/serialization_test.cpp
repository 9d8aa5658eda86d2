// The serialization service: base64 of RFC 4648 with padding, and the refusal of texts that are not
// canonical base64.
#include <string>
#include <vector>

#include "manager_fixture.h"

namespace {

class SerializationTest : public pmtest::ManagerTest {
 protected:
  void SetUp() override {
    pmtest::ManagerTest::SetUp();
    service_ = service<pmlib_serialization_service_t>(PMLIB_SERVICE_SERIALIZATION);
    ASSERT_NE(service_, nullptr);
  }
  std::string encode(const std::string& bytes) {
    char* text = nullptr;
    size_t length = 0;
    EXPECT_EQ(service_->encode(bytes.data(), bytes.size(), &text, &length), 0u);
    std::string result(text, length);
    EXPECT_EQ(text[length], '\0');
    service_->release_text(text);
    return result;
  }
  const pmlib_serialization_service_t* service_ = nullptr;
};

TEST_F(SerializationTest, RfcVectorsEncodeAndDecode) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(encode(plain), encoded);
    char* decoded = nullptr;
    size_t length = 99;
    ASSERT_EQ(service_->decode(encoded.c_str(), &decoded, &length), 0u);
    EXPECT_EQ(std::string(decoded, length), plain);
    EXPECT_EQ(decoded[length], '\0') << "decoded texts end with NUL";
    EXPECT_EQ(service_->release_text(decoded), 0u);
  }
}

TEST_F(SerializationTest, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{255}, size_t{256}}) {
    SCOPED_TRACE(length);
    std::string plain = all.substr(0, length);
    std::string text = encode(plain);
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    char* decoded = nullptr;
    size_t decoded_length = 0;
    ASSERT_EQ(service_->decode(text.c_str(), &decoded, &decoded_length), 0u);
    EXPECT_EQ(std::string(decoded, decoded_length), plain);
    service_->release_text(decoded);
  }
}

TEST_F(SerializationTest, NonCanonicalTextsAreRefused) {
  const char* cases[] = {
      "Zg=",   // length not a multiple of four
      "Zm9",   // padding left out
      "Zg=A",  // padding inside the text
      "Z===",  // more padding than a group allows
      "====",
      "Zh==",  // unused bits not zero
      "Zm9=",
      "Zm 9v",     // blank
      "Zm9v\n",    // line break
      "Zm-_",      // the URL alphabet
      "Zm9v====",  // a group of padding only
      "Zg==Zm9v",  // padding before the end
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    char* decoded = reinterpret_cast<char*>(1);
    EXPECT_EQ(service_->decode(text, &decoded, nullptr), PMLIB_MANAGER_E_BAD_DATA);
    EXPECT_EQ(decoded, nullptr);
  }
  char* out = nullptr;
  EXPECT_EQ(service_->decode(nullptr, &out, nullptr), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(service_->encode(nullptr, 3, &out, nullptr), PMLIB_MANAGER_E_ARGUMENT);
  EXPECT_EQ(service_->release_text(nullptr), 0u);
}

}  // namespace
