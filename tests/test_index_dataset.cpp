// The dataset file: its line format, the default dataset, parameters,
// reading with restore, writing through a temporary file, removal and the
// consistency rules.
#include "indexlib/dataset.h"
#include "indexlib/emalloc.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace hq4;

namespace {

// Writes dataset files as text, reads them with dataset_read, and checks the parameters, the
// counts, the failures or the text that dataset_write puts back. Each test works on one path in
// its own temporary directory, where the library also keeps a .tmp file while writing and the
// previous version as .old. Reading and checking are separate steps: dataset_read rejects bad file
// names, while the rules on tiers, buckets and data records are enforced by dataset_check. The
// default counts depend on environment variables shared by the whole process, so the fixture
// clears them around each test.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t p = 0;
    while (p < text.size()) {
        size_t q = text.find('\n', p);
        // Text without a final newline still ends the loop: q becomes the last index, the piece
        // runs to the end and p moves to text.size().
        if (q == std::string::npos) q = text.size() - 1;
        // The newline stays in the piece, so comparisons cover it as well.
        out.push_back(text.substr(p, q - p + 1));
        p = q + 1;
    }
    return out;
}

class Dataset : public ::testing::Test {
protected:
    void SetUp() override {
        // Values set outside the test run would change the default dataset.
        for (const char* v : {"HQ4_NTIERS", "HQ4_NBUCKETS", "HQ4_NDATA"}) unsetenv(v);
        path = dir / "dataset";
    }
    void TearDown() override {
        for (const char* v : {"HQ4_NTIERS", "HQ4_NBUCKETS", "HQ4_NDATA"}) unsetenv(v);
    }
    // Reads text as a dataset file and writes it back; returns the result.
    std::string round_trip(const std::string& text) {
        zt::write_file(path, text);
        // With 0 a missing file is an error and no default dataset is made up.
        int create = 0;
        dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns a
        // string, so the check is followed by an explicit return.
        EXPECT_TRUE(ds);
        if (!ds) return "";
        EXPECT_EQ(dataset_write(ds), HQ4_OK);
        dataset_entries_free(ds);
        return zt::read_file(path);
    }
    zt::TempDir dir;
    std::string path;
};

TEST_F(Dataset, DefaultDataset) {
    int create = 1;
    dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
    ASSERT_TRUE(ds);
    EXPECT_EQ(create, 1);
    std::vector<std::string> l = lines(zt::read_file(path));
    // One header, 6 tiers of 4 index records, 20 data records and one location map: 1 + 24 + 20 +
    // 1 = 46.
    ASSERT_EQ(l.size(), 46u);
    EXPECT_EQ(l[0], "#name:index|data|locmap|param:value:tier(int):bucket(int):locmap\n");
    EXPECT_EQ(l[1], "ind_Aa:index::0:-1:\n");
    EXPECT_EQ(l[2], "ind_Ab:index::0:0:\n");
    EXPECT_EQ(l[4], "ind_Ad:index::0:2:\n");
    EXPECT_EQ(l[5], "ind_Ba:index::1:-1:\n");
    EXPECT_EQ(l[24], "ind_Fd:index::5:-1:\n");
    EXPECT_EQ(l[25], "dat_A:data::0:-1:\n");
    EXPECT_EQ(l[44], "dat_T:data::0:-1:\n");
    EXPECT_EQ(l[45], "locmap:locmap::0:-1:\n");
    EXPECT_EQ(dataset_param(ds, "version"), nullptr);
    int b, t;
    EXPECT_EQ(dataset_check(ds, &b, &t), HQ4_OK);
    // Four records per tier less the spare leave three buckets.
    EXPECT_EQ(b, 3);
    EXPECT_EQ(t, 6);
    dataset_entries_free(ds);
    struct stat st;
    stat(path.c_str(), &st);
    // Other users get no access at all to the file.
    EXPECT_EQ(st.st_mode & 0007, 0u);
    EXPECT_FALSE(zt::file_exists(path + ".tmp"));

    create = 1;  // an existing file is read, not created
    ds = dataset_read(path.c_str(), &create, 0, 0);
    // The flag is also an answer: it goes in as permission to create and comes back 0 because
    // nothing was created.
    EXPECT_EQ(create, 0);
    dataset_entries_free(ds);
}

TEST_F(Dataset, EnvironmentCounts) {
    // A null string means the variable is unset. Zero, negative numbers and text that is no number
    // give the default, so "-3" means 6 tiers; a positive number that is too small is raised, "2"
    // to 4 tiers; one that is too large is cut to 26, the letters available for names.
    struct Case {
        const char* tiers;
        const char* buckets;
        const char* data;
        int want_tiers, want_buckets, want_data;
    } cases[] = {
        {nullptr, nullptr, nullptr, 6, 4, 20},
        {"2", nullptr, nullptr, 4, 4, 20},
        {"8", "0", nullptr, 8, 4, 20},
        {nullptr, "many", nullptr, 6, 4, 20},
        {nullptr, "1", nullptr, 6, 2, 20},     // one record would leave no bucket
        {"41", "30", "40", 26, 26, 26},       // slot names keep their letters
        {"-3", "7", "1", 6, 7, 3},            // at least three data records
        {nullptr, nullptr, "5", 6, 4, 5},
    };
    for (const Case& c : cases) {
        auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
        set("HQ4_NTIERS", c.tiers);
        set("HQ4_NBUCKETS", c.buckets);
        set("HQ4_NDATA", c.data);
        dataset_counts k = dataset_default_counts(0, 0);
        EXPECT_EQ(k.tiers, c.want_tiers) << (c.tiers ? c.tiers : "-");
        EXPECT_EQ(k.buckets, c.want_buckets) << (c.buckets ? c.buckets : "-");
        EXPECT_EQ(k.data, c.want_data) << (c.data ? c.data : "-");
        // Every such dataset passes the rules a reader enforces.
        std::remove(path.c_str());
        int create = 1;
        dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
        ASSERT_TRUE(ds);
        int b, t;
        EXPECT_EQ(dataset_check(ds, &b, &t), HQ4_OK);
        // The check reports usable buckets, one fewer than the records because of the spare.
        EXPECT_EQ(b, c.want_buckets - 1);
        EXPECT_EQ(t, c.want_tiers);
        // The 2 stands for the header and the location map line.
        EXPECT_EQ(lines(zt::read_file(path)).size(),
                  size_t(2 + c.want_tiers * c.want_buckets + c.want_data));
        dataset_entries_free(ds);
    }
    // The caller's counts win when they are usable.
    setenv("HQ4_NTIERS", "9", 1);
    setenv("HQ4_NBUCKETS", "9", 1);
    // The bucket count comes first and the tier count second.
    dataset_counts k = dataset_default_counts(5, 4);
    EXPECT_EQ(k.tiers, 4);
    EXPECT_EQ(k.buckets, 5);
    // Neither argument is usable: 0 buckets, and 3 tiers is under the minimum of 4. An argument
    // that is too small is not raised but ignored, and the environment's 9 applies.
    k = dataset_default_counts(0, 3);
    EXPECT_EQ(k.tiers, 9);
    EXPECT_EQ(k.buckets, 9);
}

TEST_F(Dataset, LineFormatRoundTrips) {
    // Writing normalises what reading accepted. Comments keep their text, unknown kinds and blank
    // lines vanish, and missing numbers become 0. Flags are compared as whole items between
    // commas, so "locmaps" and "loc" do not count as "locmap". Numbers lose sign and padding where
    // these carry nothing, and one that is too large stops at 2147483647.
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    } cases[] = {
        {"crlf", "# head\r\na:index::0:1:\r\n", "# head\na:index::0:1:\n"},
        {"indented comment", "  # two blanks\n\t#tab\n", "  # two blanks\n\t#tab\n"},
        {"unknown kinds and blank lines", "a:Index::0:0:\n\nb:data::0:-1:\n   \nc:x:\n",
         "b:data::0:-1:\n"},
        {"param fields", "p:param:some value:x\n", "p:param:some value:0:0:\n"},
        {"values of files are dropped", "a:index:junk:2:3:\n", "a:index::2:3:\n"},
        {"flags", "a:index::0:0:other,locmap\nb:index::0:0:locmaps\nc:index::0:0:loc\nd:index::0:0:locmap,x:y\n",
         "a:index::0:0:locmap\nb:index::0:0:\nc:index::0:0:\nd:index::0:0:locmap\n"},
        {"leading blanks before a name", "  a:data::0:+4:\n", "a:data::0:4:\n"},
        {"no final newline", "a:locmap::0:-1:", "a:locmap::0:-1:\n"},
        {"numbers", "a:index::-0012:99999999999:\n", "a:index::-12:2147483647:\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.what;
}

TEST_F(Dataset, LongLinesAreReadInPieces) {
    std::string name(8190 - std::string(":data::0:1:").size(), 'n');
    std::string fits = name + ":data::0:1:\n";  // 8190 characters and the newline
    EXPECT_EQ(round_trip(fits), fits);
    // The name alone fills a piece, so the next one starts at ":param" and is read as a parameter
    // with an empty name.
    std::string longer = std::string(8191, 'm') + ":param:v:\n";
    // The first 8191 characters are one line (kind missing: dropped); the
    // rest is read as the next line.
    EXPECT_EQ(round_trip(longer), ":param:v:0:0:\n");
}

TEST_F(Dataset, Parameters) {
    zt::write_file(path, "# one\n# two\na:index::0:0:\nversion:param:3:\nversion:param:9:\n");
    int create = 0;
    dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
    ASSERT_TRUE(ds);
    // Of two entries with the same name the first one counts.
    EXPECT_STREQ(dataset_param(ds, "version"), "3");
    EXPECT_EQ(dataset_param(ds, "a"), nullptr);  // not a parameter
    // Changes the first "version" only; the second keeps its 9 and is written back.
    dataset_set_param(ds, "version", "4");
    // A new parameter is placed after the leading comments and before the first entry.
    dataset_set_param(ds, "maxloc", "$");
    dataset_set_bucket(ds, "a", 7);
    dataset_set_tier(ds, "a", 2);
    dataset_set_locmap(ds, "a", 1);
    // An unknown name changes nothing and adds no entry.
    dataset_set_bucket(ds, "missing", 1);
    std::vector<std::string> names;
    dataset_foreach(ds, [](void* arg, dataset_entry* e) {
        static_cast<std::vector<std::string>*>(arg)->push_back(e->name);
    }, &names);
    // Comment lines are entries too: two comments, maxloc, a and both versions make six.
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(dataset_write(ds), HQ4_OK);
    dataset_entries_free(ds);
    EXPECT_EQ(zt::read_file(path),
              "# one\n# two\nmaxloc:param:$:0:0:\na:index::2:7:locmap\nversion:param:4:0:0:\n"
              "version:param:9:0:0:\n");
}

TEST_F(Dataset, ParameterAfterAFinalCommentWithoutNewlineIsKept) {
    zt::write_file(path, "# first\n# last line, no newline");
    int create = 0;
    dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
    ASSERT_TRUE(ds);
    dataset_set_param(ds, "maxloc", "7");
    EXPECT_EQ(dataset_write(ds), HQ4_OK);
    dataset_entries_free(ds);
    // Reading back is the real check: if the new line were joined to the comment, "maxloc" would
    // be comment text and the lookup would give null.
    ds = dataset_read(path.c_str(), &create, 0, 0);
    ASSERT_TRUE(ds);
    EXPECT_STREQ(dataset_param(ds, "maxloc"), "7") << zt::read_file(path);
    dataset_entries_free(ds);
}

TEST_F(Dataset, WriteKeepsTheOldVersion) {
    zt::write_file(path, "v:param:1:\n");
    struct stat before;
    stat(path.c_str(), &before);
    int create = 0;
    dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
    // Opened before the write, so it holds the old file while the path gets a new one. Writing in
    // place would change what this reader sees.
    FILE* reader = std::fopen(path.c_str(), "r");  // a reader in another process
    dataset_set_param(ds, "v", "2");
    ASSERT_EQ(dataset_write(ds), HQ4_OK);
    EXPECT_EQ(zt::read_file(path), "v:param:2:0:0:\n");
    EXPECT_EQ(zt::read_file(path + ".old"), "v:param:1:\n");
    EXPECT_FALSE(zt::file_exists(path + ".tmp"));
    char buf[32] = {};
    EXPECT_TRUE(std::fgets(buf, sizeof buf, reader));
    EXPECT_STREQ(buf, "v:param:1:\n");  // the old file stays whole
    std::fclose(reader);

    // A missing dataset is restored from dataset.old by renaming it.
    std::remove(path.c_str());
    dataset_entries_free(ds);
    // create is 0 here, yet the read succeeds: restoring the old version does not count as
    // creating.
    ds = dataset_read(path.c_str(), &create, 0, 0);
    ASSERT_TRUE(ds);
    EXPECT_STREQ(dataset_param(ds, "v"), "1");
    EXPECT_FALSE(zt::file_exists(path + ".old"));
    EXPECT_EQ(zt::read_file(path), "v:param:1:\n");

    // A failed write leaves the current file.
    std::string bad = dir / "no/such/dataset";
    // The dataset owns its path, so the replacement must come from the same allocator.
    EFREE(ds->path);
    ds->path = ESTRDUP(bad.c_str());
    EXPECT_EQ(dataset_write(ds), HQ4_FAILED);
    dataset_entries_free(ds);
}

TEST_F(Dataset, ReadFailures) {
    int create = 0;
    EXPECT_EQ(dataset_read(path.c_str(), &create, 0, 0), nullptr);
    EXPECT_FALSE(zt::file_exists(path));
    create = 1;
    EXPECT_EQ(dataset_read((dir / "no/such/dataset").c_str(), &create, 0, 0), nullptr);
    // The caller asked for creation; the 0 tells it that no file was made.
    EXPECT_EQ(create, 0);
    // A file entry must be a plain name inside the index directory.
    for (const char* name : {"/etc/passwd", "..", "sub/x", ".", "../x"}) {
        for (const char* kind : {"index", "data", "locmap"}) {
            // The first line is valid, so a null result can come only from the second one.
            zt::write_file(path, std::string("a:index::0:0:\n") + name + ":" + kind + "::0:0:\n");
            create = 0;
            EXPECT_EQ(dataset_read(path.c_str(), &create, 0, 0), nullptr) << name << " " << kind;
        }
    }
    zt::write_file(path, "/x:param:ok:\n:param::\n");  // parameters are not files
    dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
    ASSERT_TRUE(ds);
    EXPECT_STREQ(dataset_param(ds, "/x"), "ok");
    // An empty name and an empty value are both legal for a parameter, and the value comes back as
    // "", not null.
    EXPECT_STREQ(dataset_param(ds, ""), "");
    dataset_entries_free(ds);
}

TEST_F(Dataset, RemoveFiles) {
    zt::write_file(path, "# c\nb1:index::0:0:\nd1:data::0:0:\nm:locmap::0:-1:\np:param:x:\n");
    // An index record owns four files, a data record three and a location map one, which gives the
    // eight names below.
    std::vector<std::string> files = {"b1", "b1.1", "b1.2", "b1.3", "d1", "d1.1", "d1.2", "m"};
    for (const std::string& f : files) zt::write_file(dir / f, "x");
    // Shares its name with the parameter, which must not be taken for a file.
    zt::write_file(dir / "p", "not a file of the index");
    std::string keep_path = dir / "keep";
    // Names d1 as well, so the files of d1 are spared when this dataset is passed as the one to
    // keep.
    zt::write_file(keep_path, "d1:data::0:0:\n");
    int create = 0;
    dataset* keep = dataset_read(keep_path.c_str(), &create, 0, 0);
    dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
    ASSERT_TRUE(ds && keep);
    EXPECT_EQ(dataset_remove_files(ds, keep, dir.path().c_str()), HQ4_OK);
    for (const std::string& f : files)
        EXPECT_EQ(zt::file_exists(dir / f), f[0] == 'd') << f;
    EXPECT_TRUE(zt::file_exists(dir / "p"));
    // The dataset's own file goes along with the files it lists.
    EXPECT_FALSE(zt::file_exists(path));

    // With no dataset to keep, nothing is spared: the d1 files go now, and the file "keep" itself.
    EXPECT_EQ(dataset_remove_files(keep, nullptr, dir.path().c_str()), HQ4_OK);
    for (const char* f : {"d1", "d1.1", "d1.2", "keep"}) EXPECT_FALSE(zt::file_exists(dir / f)) << f;

    zt::write_file(path, "a:data::0:0:\n");
    ds = dataset_read(path.c_str(), &create, 0, 0);
    std::remove(path.c_str());
    EXPECT_EQ(dataset_remove_files(ds, nullptr, dir.path().c_str()), HQ4_FAILED);  // no dataset file
}

TEST_F(Dataset, ConsistencyRules) {
    // Numbers the first used records from 0 and marks the others free: data(1, 3) gives 0, -1, -1.
    auto data = [](int used, int total) {
        std::string s;
        for (int i = 0; i < total; ++i)
            s += "d" + std::to_string(i) + ":data::0:" + std::to_string(i < used ? i : -1) + ":\n";
        return s;
    };
    // One record per element, in the given order; -1 is a spare.
    auto tier = [](int t, std::vector<int> buckets) {
        std::string s;
        for (size_t i = 0; i < buckets.size(); ++i)
            s += "i" + std::to_string(t) + "_" + std::to_string(i) + ":index::" + std::to_string(t) + ":" +
                 std::to_string(buckets[i]) + ":\n";
        return s;
    };
    // Tier 0 has its numbers out of slot order on purpose: they must run from 0 without gap or
    // repeat, but may sit in any slot. That gives two buckets, so another used tier must have
    // exactly 0 and 1 as well, and an empty tier needs three records, room for both buckets and
    // the spare.
    std::string t0 = tier(0, {-1, 1, 0}), empty1 = tier(1, {-1, -1, -1});
    struct Case {
        const char* what;
        std::string text;
        int ok;
    } cases[] = {
        {"minimal", t0 + empty1 + data(0, 3), 1},
        {"two tiers in use", t0 + tier(1, {0, 1, -1}) + tier(2, {-1, -1, -1}) + data(1, 3), 1},
        {"no numbered bucket in tier 0", tier(0, {-1, -1}) + empty1 + data(0, 3), 0},
        {"no spare", tier(0, {0, 1}) + empty1 + data(0, 3), 0},
        {"gap in numbers", tier(0, {0, 2, -1}) + tier(1, {-1, -1, -1, -1}) + data(0, 3), 0},
        {"duplicate number", tier(0, {0, 0, -1}) + empty1 + data(0, 3), 0},
        {"no empty tier", t0, 0},
        {"tier in use after an empty one", t0 + empty1 + tier(2, {0, 1, -1}) + tier(3, {-1, -1, -1}) + data(0, 3), 0},
        {"wrong bucket count", t0 + tier(1, {0, -1, -1}) + tier(2, {-1, -1, -1}) + data(0, 3), 0},
        {"empty tier too small", t0 + tier(1, {-1, -1}) + data(0, 3), 0},
        {"missing tier", t0 + tier(2, {-1, -1, -1}) + data(0, 3), 0},
        {"tier out of range", t0 + empty1 + tier(40, {-1}) + data(0, 3), 0},
        {"two data records", t0 + empty1 + data(0, 2), 0},
        {"one free data record", t0 + empty1 + data(2, 3), 0},
        {"data slot gap", t0 + empty1 + "d:data::0:1:\n" + data(0, 3), 0},
    };
    for (const Case& c : cases) {
        zt::write_file(path, c.text);
        int create = 0, b = 0, t = 0;
        dataset* ds = dataset_read(path.c_str(), &create, 0, 0);
        // Even the broken sets can be read; it is dataset_check that turns them down.
        ASSERT_TRUE(ds) << c.what;
        EXPECT_EQ(dataset_check(ds, &b, &t) == 0, c.ok == 1) << c.what;
        dataset_entries_free(ds);
    }
}

}  // namespace
