// Makes the vector functions and the vec0 module part of every database connection.
#pragma once

namespace tarno {

// Registers sqlite-vec as an automatic extension; the outcome is deliberately ignored.
void register_vector_extension();

}  // namespace tarno
