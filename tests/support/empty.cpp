// Keeps the support library non-empty while no shared test helper exists.
