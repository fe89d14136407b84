/*
 * Keeps a configured block size only when it is a whole number of allocation-granularity pages,
 * otherwise logs to stderr and uses kDefault.
 */
#include "engine/command/BlockSize.h"

#include <iostream>

#include "core/io/OffsetBlockReader.h"

int BlockSize::checked(int value, const char* key)
{
    const int page = Vantor::IO::OffsetBlockReader::GetAllocationGranularity();
    // E.g. with a granularity of 4096, 8192 is kept, while 6000, 0 or a negative value falls back.
    if (value > 0 && value % page == 0) return value;
    std::cerr << key << " " << value << " is not a positive multiple of the page size " << page << ", using "
              << kDefault << std::endl;
    return kDefault;
}
