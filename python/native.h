// SPDX-License-Identifier: MIT
// What the parts of the extension share: the loaded filter, the options of
// a call, and the errors they raise.
#ifndef ZAVAR_PY_NATIVE_H
#define ZAVAR_PY_NATIVE_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "command_line.h"
#include "filter_loader.h"
#include "render.h"

namespace zavar::py {

namespace pb = pybind11;

// The filter, loaded once when the module is imported.
const view::Filter &filter();

// The code page named `name`, loaded once per name.  With the GIL held;
// raises ValueError naming the option and the value.
std::shared_ptr<const render::CodePage> codePage(const std::string &name);

// What the PDFs of `options` need (fonts, profile, paper, language, date),
// found once for each set of them.  With the GIL held; raises ValueError
// for an unknown paper or language, RuntimeError for a missing font.
std::shared_ptr<const pdf::Resources> pdfResources(const view::ViewOptions &options);

// The format named `name`; raises ValueError naming the option and the value.
render::Format format(const std::string &name);

// How messages name a source: its path, or "source".
std::string describe(pb::handle source);

// Raises NotALetterError for the source called `what`.
[[noreturn]] void notALetter(const std::string &what);

// What a render's status means to Python: MemoryError, NotALetterError.
void raiseForStatus(render::Status status, const std::string &what);

void bindLines(pb::module_ &module);
void bindBatch(pb::module_ &module);

}  // namespace zavar::py

#endif
