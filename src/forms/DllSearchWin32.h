#pragma once

namespace qx::forms {

// From now on every DLL loaded by name, by this program or by a system DLL
// on its behalf, is looked for in the system folder only: not in the
// program's folder (a Downloads folder holds whatever a browser saved there)
// and not in the current folder. Called before anything else is loaded.
void searchDllsInSystemFolderOnly();

} // namespace qx::forms
