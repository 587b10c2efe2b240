// Remote (proxy) transactions as the redo writer uses them. The proxy
// transaction layer does not exist yet: see rtrans_iface.cpp.
#pragma once

struct TransCtl;

// Called by the redo writer once the commit record of a proxy transaction
// queued with notify is durable.
void on_rtrans_commited(TransCtl *ctl);
