// SPDX-License-Identifier: MIT
// The user-name rule as pam_tarvik(8) states it is the rule the module
// applies: a manual that leaves out a character the code takes (or names one
// it refuses) sends administrators the wrong way.
#include <gtest/gtest.h>

#include <cctype>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "crd/user_name.hpp"
#include "system/io.hpp"

namespace {

std::string manual_text()
{
    std::string text;
    const int fd = open(TARVIK_SOURCE_DIR "/man/pam_tarvik.8.in", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << "man/pam_tarvik.8.in cannot be opened";
    if (fd >= 0) {
        EXPECT_TRUE(read_all(fd, &text));
        close(fd);
    }
    return text;
}

// The groff argument in double quotes on the line after marker, with "\-"
// read as "-"; empty when the manual has no such line.
std::string quoted_after(const std::string& text, const std::string& marker)
{
    const auto at = text.find(marker);
    if (at == std::string::npos)
        return "";
    const auto open = text.find('"', at + marker.size());
    const auto close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos)
        return "";
    std::string chars;
    for (auto i = open + 1; i < close; ++i) {
        if (text[i] == '\\' && i + 1 < close && text[i + 1] == '-')
            continue;
        chars += text[i];
    }
    return chars;
}

}  // namespace

TEST(user_name_manual, states_the_characters_and_the_length_the_module_takes)
{
    const std::string text = manual_text();
    const std::string marker =
        "A user name must be at most " + std::to_string(TARVIK_NAME_MAX) + " letters, digits and\n";
    const std::string stated = quoted_after(text, marker);
    ASSERT_FALSE(stated.empty()) << "pam_tarvik(8) no longer states the rule as \"" << marker << "\"";
    for (int c = 1; c < 256; ++c) {
        const bool manual = std::isalnum(c) && c < 0x80 ? true : stated.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(manual, is_user_name_char(static_cast<unsigned char>(c))) << "character " << c;
    }
    EXPECT_TRUE(is_login_user_name(std::string(TARVIK_NAME_MAX, 'a')));
    EXPECT_FALSE(is_login_user_name(std::string(TARVIK_NAME_MAX + 1, 'a')));
}

TEST(user_name_manual, states_the_first_characters_the_module_takes)
{
    const std::string text = manual_text();
    const std::string marker = "and begin with a letter, a digit or\n.BR ";
    const auto at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << "pam_tarvik(8) no longer states the first character's rule";
    const std::string first_extra = text.substr(at + marker.size(), 1);
    for (int c = 1; c < 128; ++c) {
        if (!is_user_name_char(static_cast<unsigned char>(c)))
            continue;
        const bool manual = std::isalnum(c) || first_extra.find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(manual, is_login_user_name(std::string(1, static_cast<char>(c)) + "x")) << "first character " << c;
    }
}
