// The unit that a precompiled-header owner target needs to exist; the header set is its content.
