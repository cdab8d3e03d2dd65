#pragma once

#include <QByteArray>
#include <QList>

namespace ivoreld
{

// A range of the process's address space, [start, end).
struct AddressRange {
    quintptr start = 0;
    quintptr end = 0;
    bool operator==(const AddressRange &other) const = default;
};

// From the text of /proc/self/smaps: the mappings of code and read-only data from files (the
// program's and its libraries'), private and holding no page of their own (a written page, such
// as a library's relocated table, makes a mapping anonymous in part and leaves it out).
QList<AddressRange> readOnlyFileMappings(const QByteArray &smaps);

// Much of the code and read-only data a program maps runs or is read only for a while: while it
// starts (the toolkit, the display connection, the styles, the settings) or while a large window
// is open (its widgets, fonts and text layout). A resident program keeps those pages for as long as
// it runs, and most of them no other process uses. Asks the kernel to reclaim the pages of the
// mappings above that only this process uses (pages shared with other processes stay); whatever
// runs again later is read back in then, as at start. Call when such work is over and nothing waits
// on the program. Returns the bytes of address space covered; 0 where the kernel has no such request
// (before Linux 5.4) or the mappings cannot be read.
qint64 releaseCodePages();

} // namespace ivoreld
