"""Conditions of a correlated sub-query that read the outer row: a nested
sub-link over an outer column, and IS TRUE / FALSE / UNKNOWN tests."""
CASES = [
    "CREATE TABLE subq_a (id INT, m INT)",
    "INSERT INTO subq_a VALUES (1, 5), (2, 6)",
    "CREATE TABLE subq_b (id INT)",
    "INSERT INTO subq_b VALUES (1)",
    "CREATE TABLE subq_c (k INT)",
    "CREATE TABLE subq_d (k INT)",
    "INSERT INTO subq_d VALUES (5)",
    ("A sub-link nested in a correlated sub-query that compares an outer column\n"
     "is a condition of that sub-query, whatever the kind of either sub-link.",
     "SELECT id FROM subq_a WHERE id NOT IN (SELECT b.id FROM subq_b b WHERE subq_a.m IN (SELECT k FROM subq_c)) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b WHERE subq_a.m IN (SELECT k FROM subq_c)) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b WHERE subq_a.m IN (SELECT k FROM subq_d)) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_a WHERE id > ALL (SELECT b.id FROM subq_b b WHERE subq_a.m IN (SELECT k FROM subq_c)) ORDER BY id",
     "I", True),
    (None, "SELECT id, (SELECT COUNT(*) FROM subq_b b WHERE subq_a.m IN (SELECT k FROM subq_c)) FROM subq_a ORDER BY id",
     "II", True),
    (None, "SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b "
           "WHERE subq_a.m >= (SELECT MAX(k) FROM subq_c c WHERE c.k = b.id)) ORDER BY id", "I", True),
    (None, "SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b WHERE subq_a.m NOT IN (SELECT k FROM subq_d)) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_a WHERE EXISTS (SELECT 1 FROM subq_b b "
           "WHERE b.id <> subq_a.m AND subq_a.id IN (SELECT k FROM subq_c)) ORDER BY id", "I", True),
    (None, "SELECT id FROM subq_a WHERE EXISTS (SELECT 1 FROM subq_b b "
           "WHERE b.id = subq_a.id AND subq_a.m IN (SELECT k FROM subq_d)) ORDER BY id", "I", True),
    (None, "SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b "
           "WHERE EXISTS (SELECT 1 FROM subq_d d WHERE d.k = subq_a.m)) ORDER BY id", "I", True),
    (None, "SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b "
           "WHERE subq_a.m + 1 = (SELECT d.k FROM subq_d d WHERE d.k >= b.id)) ORDER BY id", "I", True),
    (None, "SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b "
           "WHERE subq_a.m > (SELECT d.k FROM subq_d d WHERE d.k = b.id + 4)) ORDER BY id", "I", True),
    (None, "SELECT id FROM subq_a WHERE EXISTS (SELECT 1 FROM subq_b b WHERE b.id <> subq_a.m "
           "AND EXISTS (SELECT 1 FROM subq_d d WHERE d.k = subq_a.m + 1)) ORDER BY id", "I", True),
    "CREATE TABLE subq_t (id INT, m INT, v INT)",
    "INSERT INTO subq_t VALUES (1, 5, 0), (2, 6, 0)",
    "UPDATE subq_t SET v = 1 WHERE id NOT IN (SELECT b.id FROM subq_b b WHERE subq_t.m IN (SELECT k FROM subq_c))",
    "UPDATE subq_t SET v = v + 10 WHERE id IN (SELECT b.id FROM subq_b b WHERE subq_t.m IN (SELECT k FROM subq_c))",
    ("The same conditions in UPDATE, DELETE and INSERT ... SELECT.",
     "SELECT id, v FROM subq_t ORDER BY id", "II", True),
    "DELETE FROM subq_t WHERE EXISTS (SELECT 1 FROM subq_b b WHERE b.id <> subq_t.m AND subq_t.id IN (SELECT k FROM subq_c))",
    "DELETE FROM subq_t WHERE id IN (SELECT b.id FROM subq_b b "
    "WHERE subq_t.m >= (SELECT MAX(k) FROM subq_c c WHERE c.k = b.id))",
    (None, "SELECT id, v FROM subq_t ORDER BY id", "II", True),
    "CREATE TABLE subq_ins (id INT)",
    "INSERT INTO subq_ins SELECT id FROM subq_a WHERE id IN (SELECT b.id FROM subq_b b WHERE subq_a.m IN (SELECT k FROM subq_c))",
    "INSERT INTO subq_ins SELECT id + 10 FROM subq_a WHERE id NOT IN (SELECT b.id FROM subq_b b WHERE subq_a.m IN (SELECT k FROM subq_c))",
    (None, "SELECT id FROM subq_ins ORDER BY id", "I", True),

    "CREATE TABLE subq_o (id INT, f VARCHAR(5))",
    "INSERT INTO subq_o VALUES (1, 'a'), (2, 'b'), (3, NULL)",
    "CREATE TABLE subq_i (id INT)",
    "INSERT INTO subq_i VALUES (1), (2), (3)",
    ("A truth test over an outer column in a sub-query correlated by equality,\n"
     "with the outer side a table or a derived table kept as a sub-query.",
     "SELECT id FROM subq_o o WHERE EXISTS (SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS TRUE) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE EXISTS (SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS NOT TRUE) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE EXISTS (SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS FALSE) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE EXISTS (SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS NOT FALSE) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE EXISTS (SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS UNKNOWN) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE EXISTS (SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS NOT UNKNOWN) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE NOT EXISTS (SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS TRUE) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE id IN (SELECT i.id FROM subq_i i WHERE i.id = o.id AND (i.id = 2 OR o.f = 'a') IS TRUE) ORDER BY id",
     "I", True),
    (None, "SELECT id FROM subq_o o WHERE EXISTS (SELECT 1 FROM subq_i i "
           "WHERE i.id = o.id AND i.id IN (0, CASE WHEN o.f = 'b' THEN 2 END)) ORDER BY id", "I", True),
    (None, "SELECT id FROM (SELECT DISTINCT id, f FROM subq_o) o WHERE EXISTS "
           "(SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS NOT TRUE) ORDER BY id", "I", True),
    (None, "SELECT id FROM (SELECT DISTINCT id, f FROM subq_o) o WHERE EXISTS "
           "(SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS UNKNOWN) ORDER BY id", "I", True),
    (None, "SELECT id FROM (SELECT id, f FROM subq_o ORDER BY id LIMIT 3) o WHERE EXISTS "
           "(SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS FALSE) ORDER BY id", "I", True),
    (None, "SELECT id FROM (SELECT id, f FROM subq_o ORDER BY id LIMIT 3) o WHERE EXISTS "
           "(SELECT 1 FROM subq_i i WHERE i.id = o.id AND (o.f = 'a') IS NOT FALSE) ORDER BY id", "I", True),
]
