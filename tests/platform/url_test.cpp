#include "platform/url.h"

#include <gtest/gtest.h>

namespace krsdk::test {
namespace {

TEST(URL, IsAtTheSameServerOnlyWithTheSameSchemeHostAndPortAndNoCredentials) {
  const std::pair<const char*, bool> links[] = {
      {"https://bank.example/documents/1?x", true},
      {"HTTPS://Bank.EXAMPLE:443/", true},
      {"https://b%61nk.example:0443", true},
      {"http://bank.example/", false},
      {"https://bank.example:8443/", false},
      {"https://bank.example.net/", false},
      {"https://bank.example@stranger.example/", false},
      {"https://bank.example:443@stranger.example/", false},
      {"https://person@bank.example/", false},
      {"https://:secret@bank.example/", false},
      {"bank.example/documents/1", false},
  };
  for (const auto& [link, isSame] : links) {
    EXPECT_EQ(isSameOrigin(link, "https://bank.example/api/"), isSame) << link;
  }
  EXPECT_TRUE(isSameOrigin("http://127.0.0.1:80/a", "http://127.0.0.1"));
  EXPECT_FALSE(isSameOrigin("https://bank.example/", "not a server"));
}

}  // namespace
}  // namespace krsdk::test
