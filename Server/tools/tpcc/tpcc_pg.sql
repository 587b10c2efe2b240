-- The five order-entry transactions as PL/pgSQL procedures for PostgreSQL:
-- the steps of tpcc_zept.sql, written as PL/pgSQL would (an UPDATE reads
-- its row back with RETURNING, FOUND tells whether a statement found a
-- row). Each runs as one transaction when called outside a transaction
-- block. Pieces are separated by a line holding "/".
--
-- New-Order: the order lines come as three arrays (item numbers,
-- supplying warehouses, quantities). An item number that ITEM does not
-- hold raises "Item number is not valid" (SQLSTATE P0001) and the whole
-- call is undone.
CREATE OR REPLACE PROCEDURE tpcc_new_order(p_w_id INT, p_d_id INT, p_c_id INT, p_all_local INT,
    p_items INT[], p_supply INT[], p_qty INT[], INOUT p_o_id INT, INOUT p_total NUMERIC(12,2))
LANGUAGE plpgsql AS $$
DECLARE
  v_w_tax NUMERIC(4,4);
  v_d_tax NUMERIC(4,4);
  v_o_id INT;
  v_discount NUMERIC(4,4);
  v_last VARCHAR(16);
  v_credit CHAR(2);
  v_cnt INT := array_length(p_items, 1);
  v_i_id INT;
  v_sw INT;
  v_qty INT;
  v_price NUMERIC(5,2);
  v_name VARCHAR(24);
  v_i_data VARCHAR(50);
  v_s_qty INT;
  v_s_data VARCHAR(50);
  v_dist CHAR(24);
  v_amount NUMERIC(6,2);
  v_sum NUMERIC(12,2) := 0;
  v_brand CHAR(1);
  v_now TIMESTAMP := localtimestamp;
BEGIN
  SELECT w_tax INTO v_w_tax FROM warehouse WHERE w_id = p_w_id;
  UPDATE district SET d_next_o_id = d_next_o_id + 1 WHERE d_w_id = p_w_id AND d_id = p_d_id
    RETURNING d_tax, d_next_o_id - 1 INTO v_d_tax, v_o_id;
  SELECT c_discount, c_last, c_credit INTO v_discount, v_last, v_credit
    FROM customer WHERE c_w_id = p_w_id AND c_d_id = p_d_id AND c_id = p_c_id;
  INSERT INTO orders (o_id, o_d_id, o_w_id, o_c_id, o_entry_d, o_carrier_id, o_ol_cnt, o_all_local)
    VALUES (v_o_id, p_d_id, p_w_id, p_c_id, v_now, NULL, v_cnt, p_all_local);
  INSERT INTO new_order (no_o_id, no_d_id, no_w_id) VALUES (v_o_id, p_d_id, p_w_id);
  FOR n IN 1 .. v_cnt LOOP
    v_i_id := p_items[n];
    v_sw := p_supply[n];
    v_qty := p_qty[n];
    SELECT i_price, i_name, i_data INTO v_price, v_name, v_i_data FROM item WHERE i_id = v_i_id;
    IF NOT FOUND THEN
      RAISE EXCEPTION 'Item number is not valid';
    END IF;
    SELECT s_quantity, s_data,
           CASE p_d_id WHEN 1 THEN s_dist_01 WHEN 2 THEN s_dist_02 WHEN 3 THEN s_dist_03 WHEN 4 THEN s_dist_04
                       WHEN 5 THEN s_dist_05 WHEN 6 THEN s_dist_06 WHEN 7 THEN s_dist_07 WHEN 8 THEN s_dist_08
                       WHEN 9 THEN s_dist_09 ELSE s_dist_10 END
      INTO v_s_qty, v_s_data, v_dist
      FROM stock WHERE s_w_id = v_sw AND s_i_id = v_i_id FOR UPDATE;
    IF v_s_qty >= v_qty + 10 THEN
      v_s_qty := v_s_qty - v_qty;
    ELSE
      v_s_qty := v_s_qty - v_qty + 91;
    END IF;
    IF v_sw = p_w_id THEN
      UPDATE stock SET s_quantity = v_s_qty, s_ytd = s_ytd + v_qty, s_order_cnt = s_order_cnt + 1
        WHERE s_w_id = v_sw AND s_i_id = v_i_id;
    ELSE
      UPDATE stock SET s_quantity = v_s_qty, s_ytd = s_ytd + v_qty, s_order_cnt = s_order_cnt + 1,
                       s_remote_cnt = s_remote_cnt + 1
        WHERE s_w_id = v_sw AND s_i_id = v_i_id;
    END IF;
    v_amount := v_qty * v_price;
    v_sum := v_sum + v_amount;
    IF strpos(v_i_data, 'ORIGINAL') > 0 AND strpos(v_s_data, 'ORIGINAL') > 0 THEN
      v_brand := 'B';
    ELSE
      v_brand := 'G';
    END IF;
    INSERT INTO order_line (ol_o_id, ol_d_id, ol_w_id, ol_number, ol_i_id, ol_supply_w_id, ol_delivery_d,
                            ol_quantity, ol_amount, ol_dist_info)
      VALUES (v_o_id, p_d_id, p_w_id, n, v_i_id, v_sw, NULL, v_qty, v_amount, v_dist);
  END LOOP;
  p_o_id := v_o_id;
  p_total := v_sum * (1 - v_discount) * (1 + v_w_tax + v_d_tax);
END;
$$
/
CREATE OR REPLACE PROCEDURE tpcc_payment(p_w_id INT, p_d_id INT, p_c_w_id INT, p_c_d_id INT, p_c_id INT,
    p_c_last VARCHAR(16), p_amount NUMERIC(6,2), INOUT p_c_id_out INT, INOUT p_balance NUMERIC(12,2))
LANGUAGE plpgsql AS $$
DECLARE
  by_name CURSOR FOR SELECT c_id FROM customer
    WHERE c_w_id = p_c_w_id AND c_d_id = p_c_d_id AND c_last = p_c_last ORDER BY c_first;
  v_w_name VARCHAR(10);
  v_w_street_1 VARCHAR(20);
  v_w_city VARCHAR(20);
  v_d_name VARCHAR(10);
  v_d_street_1 VARCHAR(20);
  v_d_city VARCHAR(20);
  v_c_id INT;
  v_n INT;
  v_k INT := 0;
  v_first VARCHAR(16);
  v_credit CHAR(2);
  v_lim NUMERIC(12,2);
  v_discount NUMERIC(4,4);
  v_balance NUMERIC(12,2);
  v_data VARCHAR(500);
  v_now TIMESTAMP := localtimestamp;
BEGIN
  UPDATE warehouse SET w_ytd = w_ytd + p_amount WHERE w_id = p_w_id
    RETURNING w_name, w_street_1, w_city INTO v_w_name, v_w_street_1, v_w_city;
  UPDATE district SET d_ytd = d_ytd + p_amount WHERE d_w_id = p_w_id AND d_id = p_d_id
    RETURNING d_name, d_street_1, d_city INTO v_d_name, v_d_street_1, v_d_city;
  IF p_c_id IS NULL THEN
    SELECT COUNT(*) INTO v_n FROM customer WHERE c_w_id = p_c_w_id AND c_d_id = p_c_d_id AND c_last = p_c_last;
    IF v_n = 0 THEN
      RAISE EXCEPTION 'No customer named %', p_c_last;
    END IF;
    OPEN by_name;
    LOOP
      FETCH by_name INTO v_c_id;
      v_k := v_k + 1;
      EXIT WHEN v_k * 2 >= v_n;
    END LOOP;
    CLOSE by_name;
  ELSE
    v_c_id := p_c_id;
  END IF;
  SELECT c_first, c_credit, c_credit_lim, c_discount, c_balance, c_data
    INTO v_first, v_credit, v_lim, v_discount, v_balance, v_data
    FROM customer WHERE c_w_id = p_c_w_id AND c_d_id = p_c_d_id AND c_id = v_c_id FOR UPDATE;
  v_balance := v_balance - p_amount;
  IF v_credit = 'BC' THEN
    v_data := substr(v_c_id || ' ' || p_c_d_id || ' ' || p_c_w_id || ' ' || p_d_id || ' ' || p_w_id || ' ' ||
                     p_amount || ' | ' || v_data, 1, 500);
    UPDATE customer SET c_balance = v_balance, c_ytd_payment = c_ytd_payment + p_amount,
                        c_payment_cnt = c_payment_cnt + 1, c_data = v_data
      WHERE c_w_id = p_c_w_id AND c_d_id = p_c_d_id AND c_id = v_c_id;
  ELSE
    UPDATE customer SET c_balance = v_balance, c_ytd_payment = c_ytd_payment + p_amount,
                        c_payment_cnt = c_payment_cnt + 1
      WHERE c_w_id = p_c_w_id AND c_d_id = p_c_d_id AND c_id = v_c_id;
  END IF;
  INSERT INTO history (h_c_id, h_c_d_id, h_c_w_id, h_d_id, h_w_id, h_date, h_amount, h_data)
    VALUES (v_c_id, p_c_d_id, p_c_w_id, p_d_id, p_w_id, v_now, p_amount, v_w_name || '    ' || v_d_name);
  p_c_id_out := v_c_id;
  p_balance := v_balance;
END;
$$
/
CREATE OR REPLACE PROCEDURE tpcc_order_status(p_w_id INT, p_d_id INT, p_c_id INT, p_c_last VARCHAR(16),
    INOUT p_c_id_out INT, INOUT p_o_id INT, INOUT p_lines INT)
LANGUAGE plpgsql AS $$
DECLARE
  by_name CURSOR FOR SELECT c_id FROM customer
    WHERE c_w_id = p_w_id AND c_d_id = p_d_id AND c_last = p_c_last ORDER BY c_first;
  last_order CURSOR (c INT) FOR SELECT o_id, o_carrier_id, o_entry_d FROM orders
    WHERE o_w_id = p_w_id AND o_d_id = p_d_id AND o_c_id = c ORDER BY o_id DESC;
  r RECORD;
  v_c_id INT;
  v_n INT;
  v_k INT := 0;
  v_balance NUMERIC(12,2);
  v_first VARCHAR(16);
  v_middle CHAR(2);
  v_last VARCHAR(16);
  v_o_id INT;
  v_carrier INT;
  v_entry TIMESTAMP;
  v_lines INT := 0;
  v_total NUMERIC(12,2) := 0;
BEGIN
  IF p_c_id IS NULL THEN
    SELECT COUNT(*) INTO v_n FROM customer WHERE c_w_id = p_w_id AND c_d_id = p_d_id AND c_last = p_c_last;
    IF v_n = 0 THEN
      RAISE EXCEPTION 'No customer named %', p_c_last;
    END IF;
    OPEN by_name;
    LOOP
      FETCH by_name INTO v_c_id;
      v_k := v_k + 1;
      EXIT WHEN v_k * 2 >= v_n;
    END LOOP;
    CLOSE by_name;
  ELSE
    v_c_id := p_c_id;
  END IF;
  SELECT c_balance, c_first, c_middle, c_last INTO v_balance, v_first, v_middle, v_last
    FROM customer WHERE c_w_id = p_w_id AND c_d_id = p_d_id AND c_id = v_c_id;
  OPEN last_order(v_c_id);
  FETCH last_order INTO v_o_id, v_carrier, v_entry;
  CLOSE last_order;
  IF v_o_id IS NOT NULL THEN
    FOR r IN SELECT ol_i_id, ol_supply_w_id, ol_quantity, ol_amount, ol_delivery_d FROM order_line
             WHERE ol_w_id = p_w_id AND ol_d_id = p_d_id AND ol_o_id = v_o_id LOOP
      v_lines := v_lines + 1;
      v_total := v_total + r.ol_amount;
    END LOOP;
  END IF;
  p_c_id_out := v_c_id;
  p_o_id := v_o_id;
  p_lines := v_lines;
END;
$$
/
CREATE OR REPLACE PROCEDURE tpcc_delivery(p_w_id INT, p_carrier_id INT, INOUT p_delivered INT)
LANGUAGE plpgsql AS $$
DECLARE
  v_o_id INT;
  v_c_id INT;
  v_sum NUMERIC(12,2);
  v_n INT := 0;
  v_now TIMESTAMP := localtimestamp;
BEGIN
  FOR d IN 1 .. 10 LOOP
    LOOP
      SELECT MIN(no_o_id) INTO v_o_id FROM new_order WHERE no_w_id = p_w_id AND no_d_id = d;
      EXIT WHEN v_o_id IS NULL;
      DELETE FROM new_order WHERE no_w_id = p_w_id AND no_d_id = d AND no_o_id = v_o_id;
      EXIT WHEN FOUND;
    END LOOP;
    IF v_o_id IS NOT NULL THEN
      UPDATE orders SET o_carrier_id = p_carrier_id WHERE o_w_id = p_w_id AND o_d_id = d AND o_id = v_o_id
        RETURNING o_c_id INTO v_c_id;
      UPDATE order_line SET ol_delivery_d = v_now WHERE ol_w_id = p_w_id AND ol_d_id = d AND ol_o_id = v_o_id;
      SELECT SUM(ol_amount) INTO v_sum FROM order_line WHERE ol_w_id = p_w_id AND ol_d_id = d AND ol_o_id = v_o_id;
      UPDATE customer SET c_balance = c_balance + v_sum, c_delivery_cnt = c_delivery_cnt + 1
        WHERE c_w_id = p_w_id AND c_d_id = d AND c_id = v_c_id;
      v_n := v_n + 1;
    END IF;
  END LOOP;
  p_delivered := v_n;
END;
$$
/
CREATE OR REPLACE PROCEDURE tpcc_stock_level(p_w_id INT, p_d_id INT, p_threshold INT, INOUT p_low INT)
LANGUAGE plpgsql AS $$
DECLARE
  v_next INT;
BEGIN
  SELECT d_next_o_id INTO v_next FROM district WHERE d_w_id = p_w_id AND d_id = p_d_id;
  SELECT COUNT(DISTINCT s_i_id) INTO p_low FROM order_line, stock
    WHERE ol_w_id = p_w_id AND ol_d_id = p_d_id AND ol_o_id < v_next AND ol_o_id >= v_next - 20
      AND s_w_id = p_w_id AND s_i_id = ol_i_id AND s_quantity < p_threshold;
END;
$$
