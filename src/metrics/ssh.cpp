// Placeholder until the SSH collector is built.
