// What the trace server needs of the trace facility's own pipe output.
#pragma once

namespace QivGuiTrace {
namespace Internal {

// One message of length bytes and its NUL through the process's pipe client, with its back-off; true
// when the viewer took it.
bool SendLineToPipe(const char* line, unsigned length);

}  // namespace Internal
}  // namespace QivGuiTrace
