// SPDX-License-Identifier: MIT
// What the parts of the extension share: the loaded filter, the options of
// a call, and the errors they raise.
#ifndef ZAVAR_PY_NATIVE_H
#define ZAVAR_PY_NATIVE_H

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "detect.h"
#include "filter_loader.h"
#include "options.h"
#include "pdf.h"
#include "render.h"

namespace zavar::py {

namespace pb = pybind11;

// The filter, loaded once when the module is imported.
const convert::Filter &filter();

// The options of one call, checked as every host checks them: TypeError
// for a value of the wrong type, ValueError for one refused, each naming
// Python's parameter and the value.  A charset of None is the format's
// default (raw bytes for text and trace `asBytes`).  With the GIL held.
render::Settings settleOptions(pb::handle format, pb::handle charset, pb::handle page, pb::handle pageLines,
                               bool asBytes);
// A whole-number option, checked alone.
uint64_t count(render::Option option, pb::handle value);
// A name option (format, charset) as given: a str, else TypeError.
std::string name(render::Option option, pb::handle value);

// The code page named `name`, loaded once per name, checked as
// settleOptions() checks it.
std::shared_ptr<const render::CodePage> codePage(const std::string &name);

// The detector of charset="auto", made once.
const detect::Detector &detector();

// What the PDFs of `settings` need (profile, paper, language, date, and
// the fonts of each code page), found once for each set of them and kept
// for the process: the fonts of settings.codePage at once, those of any
// other page (charset="auto" finds them) when first used.  With the GIL
// held; raises ValueError for an unknown paper or language, RuntimeError
// for a missing font.
std::shared_ptr<const pdf::PageResources> pdfResources(const render::Settings &settings, const std::string &paper,
                                                       const std::string &language);

// The format named `name`, checked as settleOptions() checks it.
render::Format format(const std::string &name);

// The name of a value's type, for messages.
std::string typeName(pb::handle value);
// A str as UTF-8, each lone surrogate as U+FFFD.
std::string utf8(pb::handle text);

// How messages name a source: its path, or "source".
std::string describe(pb::handle source);

// Raises NotALetterError for the source called `what`.
[[noreturn]] void notALetter(const std::string &what);

// What a render's status means to Python: MemoryError, NotALetterError.
void raiseForStatus(render::Status status, const std::string &what);

void bindLines(pb::module_ &module);
void bindHeader(pb::module_ &module);
void bindBatch(pb::module_ &module);
void bindDetect(pb::module_ &module);

}  // namespace zavar::py

#endif
