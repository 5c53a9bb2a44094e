// The guard against losing a folder's files when its disk goes away. A disk that is unmounted
// leaves its empty mount point behind (perhaps holding only "lost+found"), and a blank disk
// swapped into the same slot has the same device number and root inode: neither the folder's
// path nor its device and inode tell the disk the folder synced with from another. Read as it
// is, such a folder would delete the whole folder on the server and on every other device, and
// the server's changes would be downloaded onto a disk that is not the user's.
//
// So every sync folder carries its identity inside it: a marker file ".dunmere-folder-id" in its
// root holding one line, a random id, and the id is kept in the sync database beside the folder
// (CONFIG, KEY "FOLDERMARKER", NAME the server folder). A disk mounted on a folder inside a sync
// folder (a folder whose device differs from its parent's) carries a marker of its own in that
// folder (KEY "MOUNTMARKER", NAME the server path of the mount point). The marker is never sent,
// never downloaded, and the scan never lists it.
//
// A marker can be copied with the folder's files and left behind when they are moved, so a folder
// is also known by the file system it lies on (KEY "FOLDERDISK", NAME the server folder: whether
// the folder was a mount point, and the identity of its file system) and each mount point inside
// it by the file system mounted there (KEY "MOUNTDISK", NAME the server path). A file system is
// told by what survives a reboot or a re-plug: its UUID where it has one, else its type and
// source, and the folder of it that is mounted (a bind mount); never the device number or the
// mount id. A mount point is remembered when it is first seen, marker or not: a read-only or full
// disk that cannot take a marker is guarded by its mount alone. A disk kept with its UUID whose
// UUID cannot be read at a look (udev's link not there yet) is held until it can, whatever marker
// it holds: a marker is copied with its folder, and a backup in the same slot would carry it. One
// kept without its UUID gains it at the first look that reads it with its marker in place, the
// worker's root check included.
//
// A disk can go while a step looks at it, leaving the bare folder below at the path. A step opens
// the folder it checks (CheckedFolder), reads its marker and disk through it, writes the marker
// into the folder opened again where it found it (refused where the path leads elsewhere by then),
// and keeps an id or a disk for it only while the path still leads to it. The folder is held open
// only while it is read or written through, so that a user's unmount between two steps works.
//
// A folder whose marker is missing, unreadable or holds another id, that now lies on another file
// system than the one it synced on, or a mount point inside it that is gone, empty or holds
// another file system, is held: nothing of it is deleted, uploaded or downloaded and no record of
// it changes, whatever is in it and whatever "skipdeleteapproval" says, until its disk is back or
// the user confirms that it was truly replaced (KEY "FOLDERCONFIRM", NAME the server path, set by
// the account tool or by the desktop program's approval). Only then is a new marker written. Two
// moves are taken without asking: a folder that has become a mount point whose disk carries the
// folder's own marker (the folder copied onto a disk mounted in its place) is the same folder,
// guarded from then on by its new disk; and so is a folder bound on the sync folder or on a mount
// point inside it whose source was renamed where it lies (the same file system, its own marker in
// it). Either is taken only with no more than the approval share of its stored items missing: an
// older copy or snapshot carries the marker too. So that a mount point can be followed so, it gets
// its marker at the folder's first sync, or at the first scan that finds it in place. A marker
// stored for another pair or mount point is never adopted: a copy of a synced folder gets an id of
// its own. A folder synced before markers existed gets its marker at the first scan that finds its
// stored items in place (some of them there, and no more than the approval share missing); until
// then it is held.
//
// Items are weighed as missing only when they are found nowhere in the folder: a user who renames
// a folder, or moves everything into a new one, leaves every stored item missing where it was,
// each found again elsewhere in the folder on the same mount (FolderMoves.cpp). Those are moved,
// not gone, for the share and for "every stored item gone" alike. Found means the file itself: the
// device, inode and birth time kept for it when this client last saw it, with its content where
// the disk keeps no birth time (FileIdentity.h), or its checksum where none is kept, or for records
// an older version wrote a birth before it last wrote them; a look-alike of the same size and time
// is not it. Nothing on a disk that changed since the folder synced (another disk in its place or
// at a mount point inside it, a bind source changed, a disk newly mounted where items are stored)
// counts as moved.
#pragma once

// Its four parts, each in a file of its own.
#include "dunmere/engine/localfs/FolderMarker.h"
#include "dunmere/engine/localfs/GuardDecision.h"
#include "dunmere/engine/localfs/GuardStore.h"
#include "dunmere/engine/localfs/MountTable.h"
