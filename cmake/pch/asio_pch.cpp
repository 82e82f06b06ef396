// The target mavu_asio_pch exists for its precompiled header; CMake wants
// one source to hang it on.
