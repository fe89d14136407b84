/*
 * Only stores a dispatcher and a command text, taking both by move.
 */
#include "shell/channel/SingleData.h"

#include <utility>

SingleData::SingleData(std::shared_ptr<Dispatcher> nat, std::string json)
    : m_nat(std::move(nat)), m_json(std::move(json))
{
}
