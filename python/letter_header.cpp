// SPDX-License-Identifier: MIT
// header(): a letter's header as a Header record, read by the shared
// header reader without the GIL, no further than the header's block.

#include "header.h"
#include "native.h"
#include "source.h"

namespace zavar::py {
namespace {

// Null until bindHeader makes the type; readHeader builds its records from it, so the binding has
// to run first.
PyTypeObject *headerType = nullptr;

// The order fixes the slot numbers that readHeader fills, 0 for title to 3 for title_bytes; the
// null entry ends the table.
PyStructSequence_Field headerFields[] = {
    {"title", "the bytes before the header's first ';', decoded in the charset"},
    {"number", "the number field after the ';', as the filter reads it: unsigned 32 bits"},
    {"body_offset", "the offset of the body's first byte, just past the header's line feed"},
    {"title_bytes", "the title's bytes as the letter holds them"},
    {nullptr, nullptr},
};

// The first three fields are the tuple; title_bytes is by name only.
PyStructSequence_Desc headerDesc = {
    "zavar_avo.Header", "A letter's header: its title, its number and where its body begins.", headerFields, 3};

pb::object readHeader(pb::handle source, pb::handle charset)
{
    // Only the code page is kept from these settings; the other arguments just complete the call.
    const render::CodePage page =
        settleOptions(pb::str("text"), charset, pb::int_(0), pb::int_(render::defaultPageLines), false).codePage;
    if (page.raw)
        throw pb::value_error("invalid value 'raw' for charset: the title is text; its bytes are Header.title_bytes");
    Source src(source.ptr());
    render::Header header;
    render::Status status;
    {
        // The block works on C++ locals alone; both checks after it can raise Python exceptions,
        // so they wait until the GIL is held again.
        pb::gil_scoped_release unlocked;
        status = render::readHeader(src.host(), header);
    }
    // Comes before the status check, so a failure of the source itself is the one reported when
    // both are present.
    src.raiseIfFailed();
    raiseForStatus(status, describe(source));
    const std::string title = render::decodeText(page, header.title);
    PyObject *made = PyStructSequence_New(headerType);
    if (made == nullptr)
        throw pb::error_already_set();
    // Owns the new record from here on, so a throw below releases it even when partly filled.
    pb::object record = pb::reinterpret_steal<pb::object>(made);
    // Each SetItem takes over the reference it is given, so nothing is released here.
    PyStructSequence_SetItem(made, 0, PyUnicode_DecodeUTF8(title.data(), Py_ssize_t(title.size()), "strict"));
    PyStructSequence_SetItem(made, 1, PyLong_FromUnsignedLong(header.number));
    PyStructSequence_SetItem(made, 2, PyLong_FromUnsignedLong(header.bodyOffset));
    PyStructSequence_SetItem(made, 3,
                             PyBytes_FromStringAndSize(header.title.data(), Py_ssize_t(header.title.size())));
    // A value that could not be made leaves a null slot and a pending Python error; this one check
    // covers all four.
    if (PyErr_Occurred())
        throw pb::error_already_set();
    return record;
}

}  // namespace

void bindHeader(pb::module_ &m)
{
    headerType = PyStructSequence_NewType(&headerDesc);
    if (headerType == nullptr)
        throw pb::error_already_set();
    // add_object takes its own reference, so headerType stays valid even if the module's attribute
    // is deleted.
    m.add_object("Header", pb::handle(reinterpret_cast<PyObject *>(headerType)));
    m.def("header", &readHeader, pb::arg("source"), pb::arg("charset"));
}

}  // namespace zavar::py
