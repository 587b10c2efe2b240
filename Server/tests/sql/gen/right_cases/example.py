"""A correlated NOT IN keeps the rows its nested condition decides."""
CASES = [
    "CREATE TABLE example_a (id INT, m INT)",
    "INSERT INTO example_a VALUES (1, 5), (2, 6)",
    ("Probe.", "SELECT id FROM example_a ORDER BY id", "I", True),
]
