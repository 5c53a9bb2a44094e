// Matching a path and everything below it in SQL, exactly and with letter case: the column
// equals the path, or lies in the byte range [path + "/", path + "0") ('0' follows '/'), which
// holds exactly the texts that begin with path + "/". No character of the path acts as a
// wildcard, and the range can use an index on the column.
#pragma once

#include <string>

namespace Brisel {
namespace Sync {

struct PathSubtree {
    std::string self;   // the path without trailing '/'
    std::string lower;  // self + "/"
    std::string upper;  // self + "0"

    // `column` must be a plain column name; the condition takes three parameters, bound by
    // bind() from `first` on.
    static std::string condition(const char* column) {
        return std::string("(") + column + " = ? OR (" + column + " >= ? AND " + column + " < ?))";
    }

    template <typename Statement>
    void bind(Statement& statement, int first) const {
        statement.Bind(first, self);
        statement.Bind(first + 1, lower);
        statement.Bind(first + 2, upper);
    }
};

inline PathSubtree pathSubtree(const std::string& path) {
    PathSubtree subtree;
    subtree.self = path;
    while (!subtree.self.empty() && subtree.self.back() == '/') subtree.self.pop_back();
    subtree.lower = subtree.self + "/";
    subtree.upper = subtree.self + "0";
    return subtree;
}

}  // namespace Sync
}  // namespace Brisel
