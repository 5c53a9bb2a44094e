// Server state of the remote-operations endpoints that does not belong to a single item: user
// profiles, the metadata sets the server offers, the e-mail outbox, favourites lists, and the
// switches tests use to shape listings and asynchronous renames. Items' own state (locks, share
// links, metadata values, access lists) lives on the items in the FileTree.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace testserver {

struct Profile {
    std::string email;
    std::string displayName;
};

struct MetadataAttribute {
    std::string id;
    std::string name;
    std::string description;
    std::string dataType;  // "1" text, "4" check box, "5" date, "6" choice, "7" list
    bool required = false;
    bool disabled = false;
    std::string defaultValue;
    std::string enumValues;                     // "a,b,c" (choices sent as "enumvalues")
    std::vector<std::string> predefinedValues;  // sent as "predefinedvalue<i>"
};

struct MetadataSet {
    std::string id;
    std::string name;
    std::string description;
    std::string setType;
    bool writable = true;
    std::vector<MetadataAttribute> attributes;
};

struct Mail {
    std::string user;  // the session's user
    std::string from, to, message, subject, userId, publicShare, replyTo;
};

struct FavoriteList {
    std::string id;
    std::string name;
    std::string type = "favorites";
    std::vector<std::string> paths;
};

struct RemoteOpsState {
    RemoteOpsState();

    std::map<std::string, Profile> profiles;  // by user; a user without one gets a default
    // The images the desktop program shows: "profile" (by user) and "login" (one for all); the
    // bytes as set, sent as they are. None set: 404.
    std::map<std::string, std::string> profileImages;
    std::string loginImage;
    Profile profileOf(const std::string& user) const;

    std::vector<MetadataSet> metadataSets;
    const MetadataSet* findSet(const std::string& id) const;

    std::vector<Mail> outbox;

    std::map<std::string, std::vector<FavoriteList>> favorites;  // by user

    // Asynchronous renames answer -1 ("still running") this many more times before they happen.
    int renameBusyAnswers = 0;

    // How listings are sent: "gzip" (compressed when the client accepts gzip), "plain", "corrupt"
    // (announced as gzip, body not gzip), or any other word, which is sent as the
    // "Content-Encoding" of a plain body.
    std::string listingEncoding = "gzip";

    // Fields left out of the item records of "/core/fileinfo" and of listings: a server may give
    // fewer than this one's full record (a file information record may hold no more than
    // "name", "size", "type", "modified" and "ext").
    std::set<std::string> fileInfoLeftOut;
    std::set<std::string> listingLeftOut;
    // "modified" as "%Y-%m-%d %H:%M:%S" (UTC) instead of the server's display form.
    bool modifiedAsUtc = false;

    std::uint64_t nextAclId = 100;
};

}  // namespace testserver
