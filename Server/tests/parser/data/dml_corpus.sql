# Statements of the data-changing grammar that must parse without errors.
INSERT INTO emp (id, name, hired) VALUES (1, 'Ann', CURRENT_DATE), (2, 'Bob', DEFAULT)
INSERT INTO emp SELECT * FROM emp_old WHERE id > 10 ORDER BY id LIMIT 5
INSERT INTO emp (id) (SELECT id FROM emp_old UNION SELECT id FROM emp_new)
INSERT INTO emp VALUES (1, 'x') RETURNING id, name INTO :a, :b
INSERT INTO sch.emp PARTITION (p2024) (id) VALUES (?)
INSERT INTO emp DEFAULT VALUES WITH NO ROLLBACK
INSERT INTO emp VALUES rec_var
REPLACE INTO emp (id, name) VALUES (1, 'a') (2, 'b')
INSERT IGNORE INTO emp VALUES (1, 'dup')
INSERT ALL INTO a (x) VALUES (1) INTO b (y) VALUES (2) SELECT 1 FROM dual
INSERT ALL WHEN sal > 100 THEN INTO rich WHEN sal <= 100 THEN INTO poor ELSE INTO other SELECT * FROM emp
INSERT FIRST WHEN dept = 10 THEN INTO d10 (id) VALUES (id) ELSE INTO dx SELECT id, dept FROM emp
UPDATE emp SET sal = sal * 1.1, bonus = DEFAULT WHERE dept IN (SELECT id FROM dept WHERE loc = 'X')
UPDATE emp e SET e.sal = d.base FROM dept d WHERE e.dept = d.id
UPDATE emp SET (sal, bonus) = (SELECT base, base / 10 FROM dept WHERE dept.id = emp.dept)
UPDATE emp SET sal = 0 WHERE CURRENT OF emp_cur
UPDATE emp SET sal = sal + 1 RETURNING sal BULK COLLECT INTO sals
UPDATE emp SET tags[2] = 'b' WHERE id = 1 NOWAIT
UPDATE emp, dept SET emp.loc = dept.loc WHERE emp.dept = dept.id PARALLEL 4
DELETE FROM emp WHERE id NOT IN (SELECT id FROM keep)
DELETE emp WHERE CURRENT OF c1
DELETE FROM emp e FROM dept d WHERE e.dept = d.id AND d.closed
DELETE FROM emp RETURNING id INTO :gone WAIT 10
MERGE INTO emp e USING new_emp n ON (e.id = n.id) WHEN MATCHED THEN UPDATE SET e.sal = n.sal WHEN NOT MATCHED THEN INSERT VALUES (n.id, n.sal)
MERGE INTO emp USING (SELECT id, sal FROM stage) s ON (emp.id = s.id) WHEN NOT MATCHED THEN INSERT (id, sal) VALUES (s.id, s.sal) WHEN MATCHED THEN UPDATE SET sal = s.sal DELETE WHERE s.sal IS NULL
MERGE INTO emp USING stage ON (emp.id = stage.id AND stage.ok) WHEN MATCHED THEN UPDATE SET sal = stage.sal WHERE stage.sal > 0
LOCK TABLE emp IN SHARE MODE
LOCK emp, dept IN ROW EXCLUSIVE MODE NOWAIT
LOCK TABLE sch.emp
DECLARE emp_cur CURSOR FOR SELECT * FROM emp WHERE dept = 10 FOR UPDATE
DECLARE dyn_cur CURSOR FOR prepared_q
PREPARE q1 AS SELECT * FROM emp WHERE id = ?
PREPARE q2 AS UPDATE emp SET sal = ? WHERE id = ?
PREPARE q3 AS DECLARE c CURSOR FOR SELECT 1
DEALLOCATE q1
BEGIN INSERT INTO emp VALUES (1) END
SELECT * FROM emp FOR UPDATE WAIT 5
SELECT * FROM emp PARALLEL 8 WITH NO ROLLBACK
WITH x AS (SELECT 1 AS a) SELECT a FROM x NOWAIT
OPEN emp_cur
OPEN emp_cur (10, 'X')
OPEN dyn FOR 'SELECT * FROM emp WHERE id = :1' USING 7
OPEN ref_cur FOR SELECT id FROM emp WHERE dept = 10 USING v
FETCH emp_cur INTO v_id, v_name
FETCH emp_cur BULK COLLECT INTO ids LIMIT 500
FETCH 5 FROM emp_cur
CLOSE emp_cur
CLOSE
CALL raise_pay(10, pct => 5)
EXECUTE raise_pay
EXECUTE IMMEDIATE 'UPDATE emp SET sal = :1' USING 100
refresh_stats
? q1 (7)
? q1 AS CURSOR c1 RETURN 100
