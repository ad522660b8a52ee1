"""A small shop domain, drawn by `make run`."""
