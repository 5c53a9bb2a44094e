/*
 * Walks a local folder tree and sends the access list of each folder it can read to the folder at
 * the same relative path on the server. Sign-in comes first, because the connector made from the
 * configuration records is reused for the existence check and the ACL upload of each folder. A
 * scanner then lists the tree, and a folder that fails at any step is reported and passed over
 * while the loop goes on. The progress callback carries the lines meant for the user, while the
 * logger also gets the details.
 */
#include "dunmere/engine/perm/NTFSPermImporter.h"

#include <Poco/Logger.h>

#include <memory>

#include "connector/MwConnector.h"
#include "dunmere/engine/localfs/KwMemoryFSCacheInterface.h"
#include "dunmere/engine/perm/NTFSPermHelper.h"
#include "synccore/PathUtil.h"

namespace Brisel {
namespace Sync {

NTFSPermImporter::~NTFSPermImporter() = default;

void NTFSPermImporter::importPermissions(const std::string& localRoot, const std::string& serverRoot,
                                         const Nimbrel::SAXRecordList& configRecords,
                                         const Progress& progress) {
    Poco::Logger& log = Poco::Logger::get("root");
    try {
        Nimbrel::MwConnector connector(configRecords, false, "Ostrel");
        const bool signedIn = connector.Authenticate(true, true);
        log.information("Inside importPermissions");
        // These states are tested before the plain sign-in result, so that the user reads the
        // specific reason and not just that the connection failed.
        if (connector.isTwoFactorRequired() || connector.isLoginFailed() || connector.isDeviceAuthPending() ||
            connector.isReauthorizationRequired()) {
            Poco::Logger::root().error("2FA needed or Bad Login or Bad Device Auth Code");
            progress("2FA needed or Bad Login or Bad Device Auth Code");
            return;
        }
        if (connector.isAuthCodeExpired()) {
            Poco::Logger::root().error("Device Auth Code Session Timeout");
            progress("Device Auth Code Session Timeout");
            return;
        }
        if (!signedIn) {
            progress("Failed to connect to server");
            return;
        }
        log.information("Server connection retained");

        // With an empty list a default-constructed record stands in, since indexing element 0
        // would be undefined behaviour.
        const Nimbrel::SAXRecord settings = configRecords.empty() ? Nimbrel::SAXRecord() : configRecords[0];
        const std::string scanType = Nimbrel::recordValue(settings, "kwscantype", "single");
        // A setting that is absent counts as on, and so does "1"; any other value turns it off.
        // The flag for the everyone group below follows the same rule.
        const bool checkDotDot = !Nimbrel::hasField(settings, "disabledotdot") ||
                                 Nimbrel::recordValue(settings, "disabledotdot") == "1";
        const bool denyEveryone = !Nimbrel::hasField(settings, "denypermsforeveryonegroup") ||
                                  Nimbrel::recordValue(settings, "denypermsforeveryonegroup") == "1";

        // The scanner receives the address of this flag, so it is declared before the scanner and
        // outlives it. It is constant zero: nothing here interrupts a running scan.
        const char stop = 0;
        std::unique_ptr<KwMemoryFSCacheInterface> scanner(
            KwMemoryFSCacheInterface::create(scanType == "multi" ? KwMemoryFSCacheInterface::MULTI_THREADED
                                                                 : KwMemoryFSCacheInterface::SINGLE_THREADED,
                                             &stop));
        scanner->initFromPath(localRoot, configRecords, checkDotDot);
        log.information("Initiating Cache");

        for (const auto& listed : scanner->getDirectoryMap()) {
            const KwChildrenPtr& folder = listed.second;
            const std::string& fullPath = folder->item.fullPath;
            const std::string& relative = folder->item.relativePath;
            // The root has an empty relative path and maps to serverRoot itself, without a
            // trailing slash. With serverRoot "/team/docs", the folder "a/b" becomes
            // "/team/docs/a/b".
            const std::string serverPath =
                Brisel::Util::toForwardSlashes(relative.empty() ? serverRoot : serverRoot + "/" + relative);
            log.trace(" PATH: " + relative + " ABS: " + fullPath + " REMOTE: " + serverPath);
            progress("Processing: " + fullPath);

            log.information("Calling getKwACLEntryForPath");
            NTFSPermHelper helper;
            KwACLEntryPtr acl = helper.getKwACLEntryForPath(fullPath);
            // Reading the local list comes before the server query, so an unreadable folder costs
            // no request.
            if (!acl) {
                log.trace(" ACL extraction failed for : " + fullPath);
                progress("ACL extraction failed for: " + fullPath);
                continue;
            }
            log.information("done with getKwACLEntryForPath");
            log.information("Checking if remote file exists: " + serverPath);
            if (!connector.remoteFileExists(serverPath)) {
                log.trace(" Remote Path Doesn't Exist, skipping: " + serverPath);
                progress("Remote Path Doesn't exist, skipping: " + serverPath);
                continue;
            }
            log.information("Find and deny permissions for everyone group ");
            std::string xml = acl->toServerACLXML(denyEveryone);
            log.information("ACL String: " + xml);
            // Both spellings have 13 characters, so the text around the name keeps its position.
            // The npos test is needed because replace throws when the position lies past the end.
            const auto at = xml.find("Administrator");
            if (at != std::string::npos) xml.replace(at, 13, "administrator");
            if (connector.applyACL(serverPath, xml)) {
                log.information("ACL applied successfully!");
            } else {
                log.trace(" Remote Path Apply ACL Failed for: " + serverPath);
                progress("Remote Path Apply ACL failed for : " + serverPath);
            }
        }
        // Reached also when single folders were skipped or refused, so it marks the end of the
        // walk and not the success of each folder.
        progress("Done");
    } catch (...) {
        // An exception ends the walk: the remaining folders are not visited, and lists already
        // applied stay on the server. It is not passed on to the caller.
        log.error("Exception in function NTFSPermImporter::importPermissions");
    }
}

}  // namespace Sync
}  // namespace Brisel
