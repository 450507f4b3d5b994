#pragma once
// The MPQ library's own about page, "res://sfmpq.dll/about".
#include <filesystem>
#include <string>
#include <string_view>

// The page as HTML: the library's name and version text, and the codec library it uses.
std::string AboutPageHtml(std::string_view versionText);

// Where the page is written: fenwright/ in $XDG_CACHE_HOME, else in ~/.cache; empty when
// neither is known.
std::filesystem::path AboutPagePath();
