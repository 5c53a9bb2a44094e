/*
 * Turns server reply records, stored columns, scan entries and value rows into one in-memory sync
 * record, and writes it back as a value row or binary buffer. Full paths and the local time text
 * are derived from the parents, name and modification time where possible; a value that does not
 * fit goes to `own`, and the bits in `form` say which applies. The setters read a derived value
 * before changing what it depends on and place it again afterwards. So name and parent must be set
 * before the full path for the path to be held derived.
 */
#include "dunmere/engine/sync/KwSyncRecord.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberParser.h>

#include <cstdint>

#include "synccore/PathUtil.h"
#include "synccore/TimeUtil.h"

namespace Brisel {
namespace Sync {

using Brisel::Data::RawData;
using Brisel::Data::RawDataPtr;
using Brisel::Data::Variant;
using Brisel::Data::VariantRow;
using Brisel::DataSync::DataSyncRecord;

namespace {

const char* const kFromSAXRecord = "Brisel::Sync::KwSyncRecord::fromSAXRecord";

// Whether the server's full path, parent and name describe one item strictly below the sync
// folder, so that the local paths made from them stay inside the local sync folder.
bool isSafeServerItem(const std::string& syncFolder, const std::string& fullPath,
                      const std::string& parentPath, const std::string& itemName) {
    // The folder itself is no item below it, and a trailing '/' would leave an empty name.
    std::string root = syncFolder;
    while (!root.empty() && root.back() == '/') root.pop_back();
    if (fullPath.empty() || fullPath.back() == '/' || fullPath == root) return false;
    // The one check of a server path against its root ("/" stands for any local root).
    if (Brisel::Util::remoteToLocalPath(fullPath, syncFolder, "/").empty()) return false;

    // For "/docs/a.txt" the name must be "a.txt" and the parent "/docs". For "/a.txt" the last
    // slash is at 0, where the part before it would be empty, so the parent is spelled "/".
    const auto lastSlash = fullPath.rfind('/');
    if (itemName != fullPath.substr(lastSlash + 1)) return false;
    const std::string expectedParent = lastSlash == 0 ? std::string("/") : fullPath.substr(0, lastSlash);
    return parentPath == expectedParent;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
Poco::Int64 daysFromCivil(Poco::Int64 y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last in its year. 1970-01-01 becomes year 1969, day 306 of that year.
    y -= m <= 2;
    const Poco::Int64 era = (y >= 0 ? y : y - 399) / 400;
    const Poco::Int64 yoe = y - era * 400;
    const Poco::Int64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const Poco::Int64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
    // 1970-01-01: era 4 and day 135080 of the era give 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

void civilFromDays(Poco::Int64 z, Poco::Int64& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for days before the era start, so the
    // day of the era stays within 0 to 146096.
    const Poco::Int64 era = (z >= 0 ? z : z - 146096) / 146097;
    const Poco::Int64 doe = z - era * 146097;
    // The leap days passed so far are taken out before dividing by 365, or the last days of a leap
    // year would count as the next year. Day 135080 gives (135080 - 92 + 3 - 0) / 365 = 369.
    const Poco::Int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const Poco::Int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const Poco::Int64 mp = (5 * doy + 2) / 153;
    d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// The seconds of a "%Y-%m-%d %H:%M:%S" text that formatTimeText gives back byte for byte; false
// for any other text.
bool parseTimeText(const std::string& text, Poco::Int64& seconds) {
    static const char shape[] = "dddd-dd-dd dd:dd:dd";
    // The array size counts the closing zero, so a text must have exactly 19 characters. This also
    // keeps the loop below from reading past the shape.
    if (text.size() != sizeof(shape) - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (shape[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i]) return false;
    // Does no checking of its own: it relies on the shape test above having found digits at these
    // places.
    auto number = [&text](std::size_t at, std::size_t digits) {
        unsigned value = 0;
        for (std::size_t i = at; i < at + digits; ++i)
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
        return value;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    static const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Days past the month's end must be refused, because the day arithmetic would carry them over:
    // "2023-02-30" would come back as "2023-03-02" and the text would not survive.
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

std::string formatTimeText(Poco::Int64 seconds) {
    // Rounds down, so times before 1970 keep a time of day from 0 to 86399. For -1 second: day -1
    // and rest 86399, which is 1969-12-31 23:59:59.
    const Poco::Int64 days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const Poco::Int64 rest = seconds - days * 86400;
    Poco::Int64 year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    std::string text = "0000-00-00 00:00:00";
    // Writes digits leftwards from `end` and stops at zero, leaving the zeros already in the text
    // as padding. The value must not be negative or wider than its field; the seconds handled here
    // stem from parseTimeText, so the year has at most four digits.
    auto put = [&text](std::size_t end, Poco::Int64 value) {
        for (std::size_t i = end; value > 0; --i, value /= 10) text[i] = static_cast<char>('0' + value % 10);
    };
    put(3, year);
    put(6, month);
    put(9, day);
    put(12, rest / 3600);
    put(15, rest / 60 % 60);
    put(18, rest % 60);
    return text;
}

// The whole seconds since 1970 of a time in 100-ns units since 1582-10-15, rounded down.
Poco::Int64 wholeSecondsOf(Poco::Int64 modified) {
    const Poco::Int64 units = 10000000;
    const Poco::Int64 fromGregorianStart = 12219292800;  // seconds from 1582-10-15 to 1970
    Poco::Int64 seconds = modified / units;
    // Division truncates towards zero, so a negative remainder needs one second less: -5 units is
    // second -1 before the shift to 1970.
    if (modified % units < 0) --seconds;
    return seconds - fromGregorianStart;
}

// Whether `path` is `folder` and `name` joined by `separator` (`name` alone when `folder` is
// empty and there is no separator to add).
bool isJoined(const std::string& path, const std::string& folder, const char* separator,
              const std::string& name) {
    // An empty folder with separator "/" still expects the slash, so "/a" matches name "a"; with
    // an empty separator only "a" itself matches. The test compares in place and builds no string.
    const std::size_t sep = folder.empty() && !*separator ? 0 : 1;
    return path.size() == folder.size() + sep + name.size() && path.compare(0, folder.size(), folder) == 0 &&
           (sep == 0 || path[folder.size()] == '/') &&
           path.compare(folder.size() + sep, name.size(), name) == 0;
}

}  // namespace

KwSyncRecord::KwSyncRecord() : type(TYPE_UNSET), size(0), modified(0) {}

// The memberwise copy is enough: CopiedPtr duplicates the checksum and `own`, while the shared
// texts only gain a reference.
KwSyncRecord::KwSyncRecord(const KwSyncRecord& other) = default;

KwSyncRecord& KwSyncRecord::operator=(const KwSyncRecord& other) = default;

KwSyncRecord::KwSyncRecord(const DataSyncRecord& base, int type, const std::string& name,
                           const std::string& parent, const std::string& fullPath, Poco::Int64 size,
                           Poco::Int64 modified, const std::string& attribs, const std::string& flags,
                           const std::string& friendly, const std::string& syncFolder,
                           const std::string& localParent, const std::string& localFullPath,
                           const std::string& fileCrc, const std::string& fileMod, const std::string& fileId)
    : DataSyncRecord(base),
      type(type),
      name(name),
      parent(parent),
      size(size),
      modified(modified),
      folderTexts(FolderTexts::Texts{attribs, flags, syncFolder}),
      friendly(friendly),
      localParent(localParent),
      fileId(fileId) {
    // The body runs after name, parents and `modified` are set, which the placing calls compare
    // against to decide what can be derived.
    setFileCrc(fileCrc);
    placeFullPath(fullPath);
    placeLocalFullPath(localFullPath);
    setFileMod(fileMod);
}

KwSyncRecord::KwSyncRecord(const Poco::UUID& id, int type, const std::string& name, const std::string& parent,
                           const std::string& fullPath, Poco::Int64 size, Poco::Int64 modified,
                           const std::string& attribs, const std::string& flags, const std::string& friendly,
                           const std::string& syncFolder, const std::string& localParent,
                           const std::string& localFullPath)
    : KwSyncRecord(DataSyncRecord(id), type, name, parent, fullPath, size, modified, attribs, flags, friendly,
                   syncFolder, localParent, localFullPath, std::string(), std::string(), std::string()) {}

KwSyncRecord::~KwSyncRecord() = default;

// Makes the part on first use. The caller must also set the matching bit in `form`, or the value
// is not read and the next dropUnusedOwnPart may free it.
KwSyncRecord::Own& KwSyncRecord::ownPart() {
    if (!own) own.reset(new Own());
    return *own;
}

// Call it after clearing a bit. While another bit is set the part stays, along with the old text
// of the cleared one, which is no longer read.
void KwSyncRecord::dropUnusedOwnPart() {
    if (own && !(form & (OWN_FULL_PATH | OWN_LOCAL_FULL_PATH | OWN_FILE_MOD))) own.reset();
}

// With parent "/docs" and name "a.txt", "/docs/a.txt" needs no storage, while "/old/a.txt" is kept
// in `own`. The test must accept exactly what getFullPath would build, or a path would change
// silently.
void KwSyncRecord::placeFullPath(const std::string& value) {
    if (isJoined(value, parent.str(), "/", name)) {
        form &= ~OWN_FULL_PATH;
        dropUnusedOwnPart();
    } else {
        ownPart().fullPath = value;
        form |= OWN_FULL_PATH;
    }
}

void KwSyncRecord::placeLocalFullPath(const std::string& value) {
    // An item directly in the sync folder has an empty local parent and its local path is the bare
    // name, unlike a server path, which keeps its leading slash.
    if (isJoined(value, localParent.str(), localParent.empty() ? "" : "/", name)) {
        form &= ~OWN_LOCAL_FULL_PATH;
        dropUnusedOwnPart();
    } else {
        ownPart().localFullPath = value;
        form |= OWN_LOCAL_FULL_PATH;
    }
}

std::string KwSyncRecord::getFullPath() const {
    if (form & OWN_FULL_PATH) return own->fullPath;
    std::string path;
    path.reserve(parent.size() + 1 + name.size());
    path += parent.str();
    path += '/';
    path += name;
    return path;
}

std::string KwSyncRecord::getLocalFullPath() const {
    if (form & OWN_LOCAL_FULL_PATH) return own->localFullPath;
    if (localParent.empty()) return name;
    std::string path;
    path.reserve(localParent.size() + 1 + name.size());
    path += localParent.str();
    path += '/';
    path += name;
    return path;
}

bool KwSyncRecord::hasLocalFullPath(const std::string& path) const {
    if (form & OWN_LOCAL_FULL_PATH) return own->localFullPath == path;
    return isJoined(path, localParent.str(), localParent.empty() ? "" : "/", name);
}

void KwSyncRecord::setFullPath(const std::string& value) { placeFullPath(value); }

void KwSyncRecord::setLocalFullPath(const std::string& value) { placeLocalFullPath(value); }

void KwSyncRecord::setName(const std::string& value) {
    // Both paths are taken before the name changes, since a derived path would otherwise follow
    // it. Renaming "a.txt" to "b.txt" moves "/docs/a.txt" into `own` until setFullPath gives the
    // new path.
    const std::string full = getFullPath();
    const std::string local = getLocalFullPath();
    name = value;
    placeFullPath(full);
    placeLocalFullPath(local);
}

void KwSyncRecord::setParent(const std::string& value) {
    const std::string full = getFullPath();
    parent = value;
    placeFullPath(full);
}

void KwSyncRecord::setLocalParent(const std::string& value) {
    const std::string local = getLocalFullPath();
    localParent = value;
    placeLocalFullPath(local);
}

const std::string& KwSyncRecord::getFileCrc() const {
    // The result is a reference, so a null checksum needs a lasting empty string to refer to.
    static const std::string empty;
    return fileCrc ? *fileCrc : empty;
}

void KwSyncRecord::setFileCrc(const std::string& value) {
    if (value.empty())
        fileCrc.reset();
    else if (fileCrc)
        *fileCrc = value;
    else
        fileCrc.reset(new std::string(value));
}

// Meaningful only while FILE_MOD_SECONDS is set; the difference is 0 otherwise.
Poco::Int64 KwSyncRecord::fileModSeconds() const { return wholeSecondsOf(modified) + fileModDelta; }

void KwSyncRecord::placeFileModSeconds(Poco::Int64 seconds) {
    const Poco::Int64 delta = seconds - wholeSecondsOf(modified);
    // With `modified` at 0 the base is -12219292800, so a text at 1700000000 differs by
    // 13919292800, too much for 32 bits, and is kept as text.
    if (delta >= INT32_MIN && delta <= INT32_MAX) {
        fileModDelta = static_cast<std::int32_t>(delta);
        form = (form & ~OWN_FILE_MOD) | FILE_MOD_SECONDS;
        dropUnusedOwnPart();
    } else {
        fileModDelta = 0;
        ownPart().fileMod = formatTimeText(seconds);
        form = (form & ~FILE_MOD_SECONDS) | OWN_FILE_MOD;
    }
}

std::string KwSyncRecord::getFileMod() const {
    if (form & FILE_MOD_SECONDS) return formatTimeText(fileModSeconds());
    if (form & OWN_FILE_MOD) return own->fileMod;
    return std::string();
}

void KwSyncRecord::setFileMod(const std::string& value) {
    // Number and own text exclude each other, so both bits go first; neither set means an empty
    // text. A text in another form is kept unchanged.
    form &= ~(FILE_MOD_SECONDS | OWN_FILE_MOD);
    fileModDelta = 0;
    Poco::Int64 seconds;
    if (value.empty()) {
        dropUnusedOwnPart();
    } else if (parseTimeText(value, seconds)) {
        placeFileModSeconds(seconds);
    } else {
        ownPart().fileMod = value;
        form |= OWN_FILE_MOD;
    }
}

void KwSyncRecord::setModified(Poco::Int64 value) {
    if (!(form & FILE_MOD_SECONDS)) {
        modified = value;
        return;
    }
    // The stored difference counts from `modified`, so the absolute seconds are taken first and
    // placed again. If `modified` moves 10 seconds on, the difference drops by 10. A text held in
    // `own` does not depend on it.
    const Poco::Int64 seconds = fileModSeconds();
    modified = value;
    placeFileModSeconds(seconds);
}

VariantRow KwSyncRecord::toVariantRow() const {
    VariantRow row;
    row["KWTYPE"] = Variant(type);
    row["KWNAME"] = Variant(name);
    row["KWPARENT"] = Variant(Brisel::Util::toForwardSlashes(parent.str()));
    row["KWFULLPATH"] = Variant(Brisel::Util::toForwardSlashes(getFullPath()));
    row["KWSIZE"] = Variant(static_cast<long long>(size));
    row["KWMODIFIED"] = Variant(static_cast<long long>(modified));
    row["KWATTRIBS"] = Variant(getAttribs());
    row["KWFLAGS"] = Variant(getFlags());
    row["KWFRIENDLY"] = Variant(getFriendly());
    saveBase(row);
    return row;
}

void KwSyncRecord::fromVariantRow(const VariantRow& row) {
    loadBase(row);
    type = row.valueOf("KWTYPE").getInt();
    setName(row.valueOf("KWNAME").getString());
    // The stored form and the in-memory form both use '/'.
    setParent(row.valueOf("KWPARENT").getString());
    // Must follow the name and parent, whose setters put the old full path back. The local paths
    // are not in the row and keep their values.
    setFullPath(row.valueOf("KWFULLPATH").getString());
    size = row.valueOf("KWSIZE").getInt64();
    setModified(row.valueOf("KWMODIFIED").getInt64());
    setAttribs(row.valueOf("KWATTRIBS").getString());
    setFlags(row.valueOf("KWFLAGS").getString());
    friendly = row.valueOf("KWFRIENDLY").getString();
}

RawDataPtr KwSyncRecord::serialize() const {
    const VariantRow row = toVariantRow();
    RawDataPtr data(new RawData(row.binarySize()));
    row.write(data);
    return data;
}

void KwSyncRecord::deserialize(const RawDataPtr& data) {
    VariantRow row;
    // Null data leaves the row empty, and the missing keys are then handled by fromVariantRow.
    if (data) {
        data->rewind();
        row.read(data);
    }
    fromVariantRow(row);
}

bool KwSyncRecord::hasSafePath(const std::string& syncFolderPath, const Nimbrel::SAXRecord& reply) {
    if (Nimbrel::recordValue(reply, "flags") == "SKIP") return true;
    return isSafeServerItem(syncFolderPath, Nimbrel::recordValue(reply, "fullpath"),
                            Nimbrel::recordValue(reply, "parent"), Nimbrel::recordValue(reply, "name"));
}

bool KwSyncRecord::fromSAXRecord(const std::string& syncFolderPath, const Nimbrel::SAXRecord& reply) {
    Poco::Logger& log = Poco::Logger::get("Sync");
    auto textOf = [&reply](const char* key) { return Nimbrel::recordValue(reply, key); };
    try {
        setSyncFolder(syncFolderPath);
        // Parsed before the checks below because their log messages name the id. A malformed id
        // raises and ends in the Poco handler.
        id.parse(textOf("id"));
        auto refuse = [&](const std::string& what) {
            log.trace(std::string(kFromSAXRecord) + what + id.toString());
            return false;
        };

        if (!Poco::NumberParser::tryParse64(textOf("updateversion"), updatedVersion))
            return refuse("Bad Update Version for ID ");
        updatedPeer = textOf("updatepeer");
        if (!Poco::NumberParser::tryParse64(textOf("createversion"), createdVersion))
            return refuse("Bad Create Version for ID ");
        createdPeer = textOf("createpeer");
        if (!Poco::NumberParser::tryParse(textOf("isdeleted"), deleted))
            return refuse("Bad isDeleted for ID ");
        if (!Poco::NumberParser::tryParse(textOf("type"), type)) return refuse("Bad type for ID ");
        setFlags(textOf("flags"));
        setName(textOf("name"));

        // Such a record gets the marker in place of its four paths, and the server's paths are
        // neither read nor checked. hasSafePath must make the same exception.
        if (getFlags() == "SKIP") {
            setParent("SKIP");
            setLocalParent("SKIP");
            setFullPath("SKIP");
            setLocalFullPath("SKIP");
        } else {
            const std::string parentText = textOf("parent");
            const std::string fullText = textOf("fullpath");
            // These become local paths that are written and deleted: an item that is not plainly
            // below the sync folder is refused, whether it is live or a deletion.
            if (!isSafeServerItem(syncFolderPath, fullText, parentText, name)) {
                log.error(std::string(kFromSAXRecord) + " Unsafe path for ID " + id.toString() +
                          ": fullpath \"" + fullText + "\" parent \"" + parentText + "\" name \"" + name +
                          "\"");
                return false;
            }
            // The root is held as "" so that joining it with "/" and the name gives "/a.txt"
            // rather than "//a.txt". Parents are set before full paths so that these can be
            // derived.
            setParent(parentText == "/" ? std::string() : parentText);
            setLocalParent(Brisel::Util::getRelativePath(parentText, syncFolderPath));
            setFullPath(fullText);
            setLocalFullPath(Brisel::Util::getRelativePath(fullText, syncFolderPath));
        }

        if (!Poco::NumberParser::tryParse64(textOf("size"), size)) return refuse(" Bad size for ID ");
        // A folder's date is not read, so its record keeps the modification time it had.
        if (type == TYPE_FILE) setModified(Brisel::Util::parseUtcTime(textOf("modified")).utcTime());
        setAttribs(textOf("attribs"));
        friendly = textOf("friendly");
        return true;
    } catch (const Poco::Exception& e) {
        log.error(std::string(kFromSAXRecord) + " Poco Exception caught : " + e.displayText() + " " +
                  e.message());
    } catch (...) {
        log.error(std::string(kFromSAXRecord) + " Exception caught processing record");
    }
    return false;
}

}  // namespace Sync
}  // namespace Brisel
