// Save image: the name, type and size rules of the request, the proposed file name, the
// dialog's answer, and the write on real files.
#include "save_image.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using namespace tarvo::shell;
using tarvo::shell::test::read_file;
using tarvo::shell::test::TempDir;

namespace {

// Goes through the string by its length, so zero bytes and bytes above 127 come through unchanged.
std::vector<std::byte> bytes_of(const std::string& text) {
    std::vector<std::byte> out;
    for (char c : text) out.push_back(static_cast<std::byte>(c));
    return out;
}

// The stream is a temporary and is closed at the end of the statement, so the text is on disk when
// the function returns.
void write_text(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

// The name arrives percent-encoded, and a plus stays a plus. Two things can fail: a percent sign
// without two hex digits after it, and decoded bytes that are not strict UTF-8, which rules out
// overlong forms and surrogates too.
TEST(SaveImage, DecodeImageName) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    const std::vector<Case> cases{
        {"", ""},
        {"cat.png", "cat.png"},
        {"a+b%20c.png", "a+b c.png"},
        {"%E7%8C%AB.png", "\xE7\x8C\xAB.png"},  // one CJK character, three encoded bytes
        {"%e7%8c%ab", "\xE7\x8C\xAB"},          // lower-case digits
        {"%", std::nullopt},
        {"abc%4", std::nullopt},
        {"%zz.png", std::nullopt},
        {"%4g", std::nullopt},
        {"%FF.png", std::nullopt},    // not UTF-8
        {"%C3%28", std::nullopt},     // broken sequence
        {"%E7%8C", std::nullopt},     // cut short
        {"%C0%AF", std::nullopt},     // overlong
        {"%ED%A0%80", std::nullopt},  // a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(decode_image_name(c.in), c.out) << c.in;
}

// The type is trimmed, also of Unicode white space, and compared in any letter case. It must then
// match as a whole, so a parameter such as "; charset=x" makes it unknown. The order in a list
// matters, because its first extension is the one added to a name.
TEST(SaveImage, ExtensionsForMime) {
    using List = std::vector<std::string>;
    struct Case {
        std::string mime;
        std::optional<List> out;
    };
    const std::vector<Case> cases{
        {"image/png", List{"png"}},
        {"  IMAGE/PNG \t", List{"png"}},
        {"image/jpeg", List{"jpg", "jpeg"}},
        {"image/jpg", List{"jpg", "jpeg"}},
        {"image/gif", List{"gif"}},
        {"image/webp", List{"webp"}},
        {"Image/BMP", List{"bmp"}},
        {"\u3000image/png\u00a0", List{"png"}},  // Unicode white space at the ends
        {"image/svg+xml", std::nullopt},
        {"image/png; charset=x", std::nullopt},
        {"image/png;", std::nullopt},
        {"image/ png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(image_extensions_for_mime(c.mime), c.out) << c.mime;
}

TEST(SaveImage, SuggestedFileName) {
    // These lists are named variables because the cases below hold references to them and would
    // dangle if given temporaries.
    const std::vector<std::string> png{"png"}, jpeg{"jpg", "jpeg"}, gif{"gif"};
    struct Case {
        std::string name;
        const std::vector<std::string>& type;
        std::string out;
    };
    // Only the part after the last slash or backslash is used, then spaces at both ends and
    // leading dots are removed. If nothing is left the name is "image". An extension that fits the
    // type is kept in its own letter case; otherwise the first of the list is added, so "cat.jpeg"
    // saved as PNG becomes "cat.jpeg.png".
    const std::vector<Case> cases{
        {"", png, "image.png"},
        {"...", png, "image.png"},
        {"   ", png, "image.png"},
        {"cat.PNG", png, "cat.PNG"},
        {"cat.jpeg", png, "cat.jpeg.png"},
        {"photo", jpeg, "photo.jpg"},
        {"photo.JPEG", jpeg, "photo.JPEG"},
        {"photo.jpeg", png, "photo.jpeg.png"},
        {"dir/sub\\cat", gif, "cat.gif"},
        {"..hidden", png, "hidden.png"},
        {"  spaced name.png  ", png, "spaced name.png"},
        {"a/", png, "image.png"},
        {"\xE7\x8C\xAB", png, "\xE7\x8C\xAB.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(suggested_image_file_name(c.name, c.type), c.out) << c.name;
}

TEST(SaveImage, RequestChecksInOrder) {
    // Builds a body of the given size filled with one value. It is no real image, and the "fine"
    // case passes all the same: the request check looks at headers and size, not at the content.
    auto raw = [](std::size_t size, std::map<std::string, std::string> headers) {
        return std::optional<tarvo::appshell::RawBody>(tarvo::appshell::RawBody{
            .bytes = std::vector<std::byte>(size, std::byte{7}), .headers = std::move(headers)});
    };
    struct Case {
        std::string what;
        // Nullopt stands for a call whose arguments came as JSON and so has no raw body.
        std::optional<tarvo::appshell::RawBody> call;
        std::string outcome;  // the suggested name, or the rejection
    };
    // The checks go name, type, size. A case with two faults must therefore report the earlier
    // one: an empty body of an unknown type is refused for its type. The size limit itself is
    // still accepted.
    const std::vector<Case> cases{
        {"json body", std::nullopt, "the image must be sent as raw bytes"},
        {"fine", raw(10, {{"name", "cat"}, {"mime", "image/png"}}), "cat.png"},
        {"no name", raw(10, {{"mime", "image/gif"}}), "image.gif"},
        {"bad percent", raw(10, {{"name", "%G1"}, {"mime", "image/png"}}),
         "the image name is not valid"},
        {"not utf-8", raw(10, {{"name", "%FE"}, {"mime", "image/png"}}),
         "the image name is not valid"},
        // a name is checked before the type: both wrong names the name
        {"both wrong", raw(10, {{"name", "%"}, {"mime", "text/plain"}}),
         "the image name is not valid"},
        // a header with a byte outside tab and printable ASCII counts as absent
        {"name with a control", raw(10, {{"name", "a\nb"}, {"mime", "image/png"}}), "image.png"},
        {"mime with a control", raw(10, {{"name", "a"}, {"mime", "image/png\r"}}),
         "this image type cannot be saved"},
        {"no mime", raw(10, {{"name", "a"}}), "this image type cannot be saved"},
        {"unknown mime", raw(10, {{"name", "a"}, {"mime", "image/tiff"}}),
         "this image type cannot be saved"},
        {"tab in mime", raw(10, {{"mime", "\timage/webp"}}), "image.webp"},
        {"type before size", raw(0, {{"mime", "image/x"}}), "this image type cannot be saved"},
        {"empty", raw(0, {{"mime", "image/png"}}), "there is no image to save"},
        {"at the limit", raw(kMaxImageBytes, {{"mime", "image/png"}}), "image.png"},
        {"one byte over", raw(kMaxImageBytes + 1, {{"mime", "image/png"}}),
         "the image is too large to save"},
    };
    for (const auto& c : cases) {
        auto r = check_image_save_request(c.call);
        // Name and rejection are folded into one string, so a case that succeeds where it should
        // fail shows the unexpected name.
        EXPECT_EQ(r ? r->suggested_name : r.error(), c.outcome) << c.what;
    }
}

TEST(SaveImage, DialogAnswerAsLocalPath) {
    // A plain absolute path is taken as it stands, while a file URL is percent-decoded. An empty
    // host and "localhost" both mean this machine.
    EXPECT_EQ(local_path_of_dialog_answer("/tmp/a b.png"), fs::path("/tmp/a b.png"));
    EXPECT_EQ(local_path_of_dialog_answer("file:///tmp/a%20b.png"), fs::path("/tmp/a b.png"));
    EXPECT_EQ(local_path_of_dialog_answer("file://localhost/tmp/c.png"), fs::path("/tmp/c.png"));
    // Remote addresses, a file URL with another host, a relative name and an empty answer share
    // one error, as none of them gives an absolute local path.
    for (std::string url : {"https://example.com/a.png", "smb://host/share/a.png",
                            "file://otherhost/a.png", "a.png", ""}) {
        EXPECT_EQ(local_path_of_dialog_answer(url),
                  std::unexpected(std::string("the save dialog did not return a file path")))
            << url;
    }
}

TEST(SaveImage, WritesTheBytesUnchanged) {
    TempDir dir;
    std::string all;
    // The content has all 256 byte values, then a long run of zeros and a visible end. A write
    // that converted line ends or stopped at a zero byte would not give it back.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    all += std::string(100000, '\0') + "end";
    // The extension is accepted in any letter case, and only the last one counts, as in
    // "a.b.jpeg".
    for (std::string name : {"photo.png", "PHOTO.GIF", "a.b.jpeg", "x.WebP", "y.bmp", "z.jpg"}) {
        auto r = write_image_file(dir.path / name, bytes_of(all));
        ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
        EXPECT_EQ(read_file(dir.path / name), all) << name;
    }
    // Replacing a file: the new bytes, the old permissions, no temporary file left behind.
    write_text(dir.path / "old.png", "OLD CONTENT");
    ::chmod((dir.path / "old.png").c_str(), 0640);
    // The write must end in a file with the permissions of the one it replaces, here 0640, and not
    // those a new file would get.
    ASSERT_TRUE(write_image_file(dir.path / "old.png", bytes_of("NEW")).has_value());
    EXPECT_EQ(read_file(dir.path / "old.png"), "NEW");
    EXPECT_EQ(fs::status(dir.path / "old.png").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Six files from the loop and "old.png" make seven; a temporary file left in the folder would
    // be an eighth.
    EXPECT_EQ(dir.entries().size(), 7u);
}

TEST(SaveImage, WritesThroughALink) {
    TempDir dir;
    write_text(dir.path / "real.png", "OLD");
    fs::create_symlink(dir.path / "real.png", dir.path / "link.png");
    ASSERT_TRUE(write_image_file(dir.path / "link.png", bytes_of("NEW")).has_value());
    // Replacing the chosen path directly would turn the link into a regular file and leave
    // "real.png" with its old text, so both are checked.
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.png"));
    EXPECT_EQ(read_file(dir.path / "real.png"), "NEW");
}

TEST(SaveImage, RefusesBeforeWriting) {
    TempDir dir;
    // The folder has an image extension so that its name passes and the check for a folder is
    // reached.
    fs::create_directory(dir.path / "folder.png");
    struct Case {
        std::string name;
        std::size_t size;
        std::string error;
    };
    // Emptiness and size are checked before the name: "a.txt" one byte over the limit is refused
    // for its size, and the same name with three bytes for its extension. A name that is nothing
    // but an extension does not count as having one.
    const std::vector<Case> cases{
        {"a.png", 0, "there is no image to save"},
        {"a.txt", kMaxImageBytes + 1, "the image is too large to save"},
        {"a.txt", 3, "the file name must end in an image extension such as .png"},
        {"png", 3, "the file name must end in an image extension such as .png"},
        {".png", 3, "the file name must end in an image extension such as .png"},
        {"a.png.", 3, "the file name must end in an image extension such as .png"},
        {"a.\xFF", 3, "the file name must end in an image extension such as .png"},
        {"folder.png", 3, "the chosen file is a folder"},
    };
    for (const auto& c : cases) {
        std::vector<std::byte> bytes(c.size, std::byte{1});
        EXPECT_EQ(write_image_file(dir.path / c.name, bytes), std::unexpected(c.error)) << c.name;
    }
    // The folder made at the start must be the sole entry, so no refused write created even an
    // empty file.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.png"});
}

// A write that fails part way (the file size limit, which binds root too) leaves the file the
// person chose to replace as it was, and no temporary file.
TEST(SaveImage, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    write_text(dir.path / "keep.png", "PRECIOUS");
    // Going over the file size limit raises this signal, which ends the process by default. When
    // it is ignored the write call returns an error instead, and that is the failure under test.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // Starting from the old values keeps the hard limit, without which the soft limit could not be
    // raised again afterwards.
    rlimit small = old_limit;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Only 1000 of the 5000 bytes fit under the limit, so the write breaks off after it has begun
    // and not at the opening of the file.
    auto r = write_image_file(dir.path / "keep.png", std::vector<std::byte>(5000, std::byte{9}));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    // The checks wait until the limit and the signal handler are restored, since a failed ASSERT
    // leaves the test at once and would pass both on to later tests.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("could not write the image: ")) << r.error();
    // Something must follow the fixed words, so that the person also sees the system's reason.
    EXPECT_GT(r.error().size(), std::string("could not write the image: ").size());
    EXPECT_EQ(read_file(dir.path / "keep.png"), "PRECIOUS");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"keep.png"});
}

TEST(SaveImage, MissingFolderIsAWriteFailure) {
    TempDir dir;
    // The parent folder does not exist and is not created. The file name itself is valid, so the
    // failure comes from the system and its text is added to the message.
    auto r = write_image_file(dir.path / "gone" / "a.png", bytes_of("x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "could not write the image: No such file or directory");
}
