/*
 * Checks an on-disk image cache whose index file holds one "address=path" line per stored image,
 * and whose images are written beside that index. TCacheFolder gives each test its own temporary
 * folder and removes it afterwards. TFixedNow pins the cache's clock, so the tests can set file
 * times relative to it. The tests parse and format index lines, then store, look up, replace,
 * refuse and prune images, reading the index file back after each step.
 */
#include "web/ImageCache.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <unistd.h>

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The folder name joins the process id, suite and test name, so parallel runs and tests don't
// share a folder. remove_all first clears whatever an earlier run left under the same name.
class TCacheFolder {
public:
    TCacheFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FPath = fs::temp_directory_path() /
                ("qb-cache-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    // Uses the error_code overload, so a failing cleanup does not throw from the destructor.
    ~TCacheFolder() {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    // The index sits inside the test folder; the store test expects each image's parent folder to
    // be this folder.
    fs::path Index() const { return FPath / ImageCacheIndexName; }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Only a view of the string's bytes, valid while that string lives; temporaries passed here live
// until the end of the call expression.
ByteSpan BytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A fixed "now" for the cache, so time stamps can be set relative to it.
struct TFixedNow {
    // Taken once, when the object is made. Function copies the value into the lambda, so the cache
    // always sees this same instant.
    fs::file_time_type Now = fs::file_time_type::clock::now();
    TImageCache::TNow Function() const {
        return [now = Now] { return now; };
    }
};

// The second line holds two "=/" pairs and splits at the last. A line without "=/" splits at its
// "=", an empty address is accepted, and a line without "=" yields nothing.
TEST(ImageCacheIndex, lines_split_at_the_separator_before_the_path) {
    struct {
        const char* Line;
        const char* Address;
        const char* Path;
    } cases[] = {
        {"http://h/a.png=/c/1.png", "http://h/a.png", "/c/1.png"},
        {"http://h/a.php?id=5&x=/y=/c/2.jpg", "http://h/a.php?id=5&x=/y", "/c/2.jpg"},
        {"noslash=relative", "noslash", "relative"},
        {"=/c/3.png", "", "/c/3.png"},
    };
    for (const auto& c : cases) {
        auto line = SplitImageCacheLine(c.Line);
        ASSERT_TRUE(line) << c.Line;
        EXPECT_EQ(line->Address, c.Address);
        EXPECT_EQ(line->Path, c.Path);
    }
    EXPECT_FALSE(SplitImageCacheLine("no separator"));
    // \r\n, a lone \r and \n all end a line, and empty lines are dropped. Formatting puts \n after
    // every line, the last included.
    EXPECT_EQ(ParseImageCacheIndex("a=/1\r\n\r\nb=/2\rc=/3\n"), (std::vector<std::string>{"a=/1", "b=/2", "c=/3"}));
    EXPECT_EQ(FormatImageCacheIndex({"a=/1", "b=/2"}), "a=/1\nb=/2\n");
}

TEST(ImageCacheIndex, guid_names_have_the_8_4_4_4_12_form_and_differ) {
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    std::set<std::string> seen;
    // All 200 names must match the upper-case hex form and be distinct.
    for (int i = 0; i < 200; ++i) {
        std::string guid = NewGuidText();
        EXPECT_TRUE(std::regex_match(guid, form)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ImageCache, store_then_lookup_ignores_address_case) {
    TCacheFolder dir;
    TImageCache cache(dir.Index());
    const std::string png = "\x89PNG-bytes";
    fs::path file = cache.Store(BytesOf(png), "http://Host/Banner.PNG?a=1", ".png");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.parent_path(), dir.Path());
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_TRUE(std::regex_match(file.stem().string(), std::regex("[0-9A-F-]{36}")));
    EXPECT_EQ(ReadText(file), png);
    // The index keeps the address in its stored case; only lookup ignores case.
    EXPECT_EQ(ReadText(dir.Index()), "http://Host/Banner.PNG?a=1=" + file.string() + "\n");
    EXPECT_EQ(cache.Lookup("HTTP://host/banner.png?A=1"), file);
    EXPECT_TRUE(cache.Lookup("http://host/other.png").empty());

    fs::path jpg = cache.Store(BytesOf("jpeg"), "http://host/b.jpg", ".jpg");
    EXPECT_EQ(jpg.extension(), ".jpg");
    EXPECT_NE(jpg, file);
    // A second cache object over the same index sees both.
    TImageCache again(dir.Index());
    EXPECT_EQ(again.Lookup("http://host/b.jpg"), jpg);
    EXPECT_EQ(again.Lookup("http://host/banner.png?a=1"), file);
}

TEST(ImageCache, a_deleted_file_is_a_miss_and_its_line_goes) {
    TCacheFolder dir;
    TImageCache cache(dir.Index());
    fs::path a = cache.Store(BytesOf("A"), "http://h/a.png", ".png");
    fs::path b = cache.Store(BytesOf("B"), "http://h/b.png", ".png");
    // After the image file is removed, the next lookup misses and also rewrites the index without
    // that address's line.
    fs::remove(a);
    EXPECT_TRUE(cache.Lookup("http://h/a.png").empty());
    EXPECT_EQ(ReadText(dir.Index()), "http://h/b.png=" + b.string() + "\n");
    // Stored again after the miss, it is found again.
    fs::path again = cache.Store(BytesOf("A2"), "http://h/a.png", ".png");
    EXPECT_EQ(cache.Lookup("http://h/a.png"), again);
    EXPECT_EQ(ReadText(again), "A2");
}

TEST(ImageCache, storing_an_address_again_replaces_its_image) {
    TCacheFolder dir;
    TImageCache cache(dir.Index());
    fs::path first = cache.Store(BytesOf("old"), "http://h/a.png", ".png");
    // The same address in another case replaces the entry even with a new extension: the old file
    // is deleted and one index line remains.
    fs::path second = cache.Store(BytesOf("new"), "http://h/A.png", ".jpg");
    EXPECT_EQ(cache.Lookup("http://h/a.png"), second);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(ParseImageCacheIndex(ReadText(dir.Index())).size(), 1u);
}

TEST(ImageCache, refuses_what_would_break_the_index_or_escape_the_folder) {
    TCacheFolder dir;
    TImageCache cache(dir.Index());
    // Refused in turn: a .gif extension, an extension with a path in it, an address whose line
    // break would add a second index line, and an empty address. None of them leaves an index or a
    // file.
    EXPECT_TRUE(cache.Store(BytesOf("x"), "http://h/a.gif", ".gif").empty());
    EXPECT_TRUE(cache.Store(BytesOf("x"), "http://h/a.png", "/../../x.png").empty());
    EXPECT_TRUE(cache.Store(BytesOf("x"), "http://h/a.png\r\nevil=/etc/passwd", ".png").empty());
    EXPECT_TRUE(cache.Store(BytesOf("x"), "", ".png").empty());
    EXPECT_FALSE(fs::exists(dir.Index()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
}

TEST(ImageCache, a_store_that_cannot_write_leaves_nothing) {
    TCacheFolder dir;
    // The index's folder does not exist, so the store fails and a later lookup finds nothing.
    TImageCache cache(dir.Path() / "missing-folder" / ImageCacheIndexName);
    EXPECT_TRUE(cache.Store(BytesOf("x"), "http://h/a.png", ".png").empty());
    EXPECT_TRUE(cache.Lookup("http://h/a.png").empty());
}

// Made with a fixed now, a cache deletes images older than a day or stamped in the future. 23h59m
// is kept and 24h plus 1s is deleted; exactly 24h is not tested.
TEST(ImageCache, creation_prunes_old_and_future_images_only) {
    TCacheFolder dir;
    TFixedNow now;
    struct TImage {
        const char* Address;
        fs::file_time_type::duration Age; // before now; negative: in the future
        bool Kept;
    } images[] = {
        {"http://h/fresh.png", 1h, true},
        {"http://h/almost-a-day.png", 23h + 59min, true},
        {"http://h/just-now.png", 0s, true},
        {"http://h/two-days.png", 48h, false},
        {"http://h/day-and-a-second.png", 24h + 1s, false},
        {"http://h/future.png", -1min, false},
    };
    std::vector<fs::path> files;
    {
        // Times are set only after each store, so this first cache prunes nothing. It is gone
        // before the pruning cache is built.
        TImageCache cache(dir.Index(), now.Function());
        for (const auto& image : images) {
            files.push_back(cache.Store(BytesOf(image.Address), image.Address, ".png"));
            // A negative age puts the time stamp after now.
            fs::last_write_time(files.back(), now.Now - image.Age);
        }
    }
    // A line whose file is gone stays until a lookup asks for it; unknown lines stay.
    std::ofstream(dir.Index(), std::ios::app)
        << "http://h/gone.png=" << (dir.Path() / "gone.png").string() << "\nnot a line\n";

    TImageCache pruned(dir.Index(), now.Function());
    std::vector<std::string> lines = ParseImageCacheIndex(ReadText(dir.Index()));
    for (std::size_t i = 0; i < std::size(images); ++i) {
        EXPECT_EQ(fs::exists(files[i]), images[i].Kept) << images[i].Address;
        EXPECT_EQ(pruned.Lookup(images[i].Address).empty(), !images[i].Kept) << images[i].Address;
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "http://h/gone.png=" + (dir.Path() / "gone.png").string()),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "not a line"), lines.end());
    // Three kept images plus the line of the gone file and the unknown line; the lines of the
    // three pruned images are gone.
    EXPECT_EQ(lines.size(), 3u + 2u);
}

// A 72-hour-old file in a subfolder is listed in the index. The cache leaves the file in place but
// drops its line, and the index ends up empty.
TEST(ImageCache, pruning_never_deletes_files_outside_its_folder) {
    TCacheFolder dir;
    TFixedNow now;
    fs::create_directories(dir.Path() / "elsewhere");
    const fs::path foreign = dir.Path() / "elsewhere" / "keep.png";
    WriteText(foreign, "not ours");
    fs::last_write_time(foreign, now.Now - 72h);
    WriteText(dir.Index(), "http://h/x.png=" + foreign.string() + "\n");

    TImageCache cache(dir.Index(), now.Function());
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_EQ(ReadText(dir.Index()), "");
}

TEST(ImageCache, unreadable_or_garbage_index_counts_as_empty) {
    TCacheFolder dir;
    // With a folder where the index should be, lookups miss and stores fail; the folder then holds
    // only that index directory.
    fs::create_directories(dir.Index()); // a folder where the index should be
    TImageCache cache(dir.Index());
    EXPECT_TRUE(cache.Lookup("http://h/a.png").empty());
    EXPECT_TRUE(cache.Store(BytesOf("x"), "http://h/a.png", ".png").empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1); // no orphan image

    TCacheFolder other;
    // The length is given explicitly, so the embedded zero bytes are written. Such an index still
    // lets a new image be stored.
    WriteText(other.Index(), std::string("\0\0=\xff\xfe\n===\n\r\r", 13));
    TImageCache garbage(other.Index());
    EXPECT_TRUE(garbage.Lookup("").empty());
    EXPECT_FALSE(garbage.Store(BytesOf("x"), "http://h/a.png", ".png").empty());
}

} // namespace
} // namespace qb
