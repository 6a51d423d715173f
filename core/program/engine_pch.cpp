// The object that carries the engine libraries' precompiled header.
