// Nothing of its own: the shared library that it makes holds the engine, and exports what
// the engine's header declares.
