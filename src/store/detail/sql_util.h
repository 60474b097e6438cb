#pragma once
// Helpers shared by the store's schema code.

#include "store/db.h"

#include <string_view>

namespace morvelta::store::detail {

/// Runs `ALTER TABLE <table> ADD COLUMN <declaration>`, ignoring only the refusal for a column
/// that already exists (files of older versions get the column here).
void add_column_if_missing(Connection &conn, std::string_view table, std::string_view declaration);

} // namespace morvelta::store::detail
