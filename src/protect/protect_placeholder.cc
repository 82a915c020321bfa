// Placeholder until this library's first file lands.
