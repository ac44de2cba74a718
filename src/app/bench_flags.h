#pragma once
// The command lines of the benchmark tools: "--name value" options and
// bare switches, nothing positional. An unknown flag, or an option without
// its value, prints the usage and exits with status 2.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

namespace tellwise {

class BenchFlags {
public:
    BenchFlags(int argc, char** argv, std::initializer_list<const char*> options,
               std::initializer_list<const char*> switches, const char* usage)
        : usage_(usage) {
        const std::set<std::string> with_value(options.begin(), options.end());
        const std::set<std::string> bare(switches.begin(), switches.end());
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            if (bare.count(flag)) {
                values_[flag] = "1";
            } else if (with_value.count(flag) && i + 1 < argc) {
                values_[flag] = argv[++i];
            } else {
                fail(with_value.count(flag) ? flag + " needs a value" : "unknown option " + flag);
            }
        }
    }

    std::string get(const std::string& flag, const std::string& fallback = {}) const {
        const auto it = values_.find(flag);
        return it == values_.end() ? fallback : it->second;
    }
    int get_int(const std::string& flag, int fallback) const {
        const auto it = values_.find(flag);
        if (it == values_.end()) return fallback;
        char* end = nullptr;
        const long v = std::strtol(it->second.c_str(), &end, 10);
        if (end == it->second.c_str() || *end) fail(flag + " takes a whole number, not " + it->second);
        return static_cast<int>(v);
    }
    bool has(const std::string& flag) const { return values_.count(flag) > 0; }
    // For a required option that is missing.
    std::string require(const std::string& flag) const {
        if (!has(flag)) fail(flag + " is required");
        return get(flag);
    }

private:
    [[noreturn]] void fail(const std::string& why) const {
        std::fprintf(stderr, "%s\nusage: %s\n", why.c_str(), usage_);
        std::exit(2);
    }

    const char* usage_;
    std::map<std::string, std::string> values_;
};

}  // namespace tellwise
