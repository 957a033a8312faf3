#pragma once

#include "engine/disk/volume.h"

namespace sorbek::engine {

// Whether the free space of the open volume may be overwritten: its FAT copies agree and
// a scan finds no structural damage and no file longer than its chain. Damage of that kind
// often leaves data recoverable in clusters that one FAT calls free; erasing them would make
// it lost for good. Otherwise the reason is recorded as a structural error and nothing has
// been written. Loads the FAT under the write lock and releases it.
bool AcceptForErase(Volume& volume);

}  // namespace sorbek::engine
