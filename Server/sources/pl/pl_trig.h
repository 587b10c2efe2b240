// Trigger bodies for the trigger catalog: compiling a stored CREATE TRIGGER
// text into the procedure its body runs as, and running it for a row or a
// statement (catalog/trig_cata.h, catalog/trig_run.h).
#pragma once

// Installs the trigger compile and body calls; called once at start-up.
void install_pl_trigger_calls();
