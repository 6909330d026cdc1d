#pragma once

#include <QString>

// MP4 and MOV files are recorded fragmented (a fragment at every key frame behind an empty index),
// so a recording that is cut off (the process killed, the power gone) still plays up to its last
// fragment. When the recording ends well, the file is rewritten as a regular MP4/MOV with its index
// in front, which every player and editor reads and which starts playing at once over a network.

// The muxer options that make `container` (a libavformat name) write fragments, or an empty string
// when it is not an MP4-like container.
QString GetFragmentedMovFlags(const QString& container);

// Rewrites the fragmented file `file` (of container `container`) as a regular one with the index in
// front: the packets are copied, not encoded again. The new file is written next to the old one and
// replaces it only when complete, so on any failure (a full disk, for one) the fragmented file stays
// as it is. The new file gets the old one's permissions. With `file_descriptor` (the recorder's own
// open file), `file` is read and replaced only while it still names that very file. Returns false with
// a translated reason in `error` then.
bool RewriteFragmentedFile(const QString& file, const QString& container, QString* error, int file_descriptor = -1);
