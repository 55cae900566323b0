// Shared support of the tests that run the tools as processes: the generators, ntxcheck, and
// Debian's Perl XBase module as an independent reader of the files the tool writes.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "../reindex/rebuild_fixture.h"
#include "run_process.h"

inline const std::string kTools = TOOLS_DIR;

// Perl XBase, when installed: the tests that use it skip with this message otherwise.
inline bool have_perl_xbase() {
    static const int rc = std::system("perl -MXBase -e 1 >/dev/null 2>&1");
    return rc == 0;
}
inline const char* kNoPerlXBase =
    "Perl XBase (Debian package libdbd-xbase-perl) is not installed; .ci/run installs it";

// The values of one field of every record, in the order of the index, as Perl XBase reads
// them through prepare_select_with_index.
inline ProcessResult xbase_in_index_order(const std::string& dir, const std::string& table,
                                          const std::string& index, const std::string& field) {
    const std::string script =
        "use strict; use XBase;"
        "my ($dbf, $ntx, $field) = @ARGV;"
        "my $t = XBase->new($dbf) or die XBase->errstr;"
        "my $c = $t->prepare_select_with_index([$ntx, undef, 'char'], $field)"
        "  or die $t->errstr;"
        "while (my @r = $c->fetch) { print \"$r[0]\\n\"; }";
    return run_process("/usr/bin/perl", {"-e", script, table, index, field}, dir);
}

inline ProcessResult run_tool(const std::string& name, const std::vector<std::string>& args,
                              const std::string& dir) {
    return run_process(kTools + "/" + name, args, dir);
}

// A DBF file's records, deletion flag included, read from its bytes.
struct DbfImage {
    std::vector<unsigned char> bytes;
    int header_length = 0;
    int record_length = 0;
    int32_t stored_count = 0;
    std::vector<std::string> records;
};
inline DbfImage read_dbf(const std::string& file) {
    DbfImage d;
    d.bytes = read_file(file);
    if (d.bytes.size() < 32) return d;
    d.header_length = d.bytes[8] | d.bytes[9] << 8;
    d.record_length = d.bytes[10] | d.bytes[11] << 8;
    d.stored_count =
        int32_t(d.bytes[4] | d.bytes[5] << 8 | d.bytes[6] << 16 | uint32_t(d.bytes[7]) << 24);
    for (size_t pos = size_t(d.header_length); pos + size_t(d.record_length) <= d.bytes.size();
         pos += size_t(d.record_length))
        d.records.emplace_back(reinterpret_cast<const char*>(&d.bytes[pos]),
                               size_t(d.record_length));
    return d;
}
