// The network terminal client's services in the internal function table:
// a URL for the client, objects on the client (create, invoke, destroy,
// wait for their events), the features the client agreed to, and files
// copied to and from the client. Each turns the CALL's arguments into one
// exchange through the network terminal server; with no client served,
// each answers 0 and nothing travels.
#pragma once

#include "interp/ii_call.h"

u32 rt_load_url(const velt::ii_args &a);
u32 rt_cli_create_object(const velt::ii_args &a);
u32 rt_cli_invoke_method(const velt::ii_args &a);
u32 rt_cli_destroy_object(const velt::ii_args &a);
u32 rt_cli_wait_for_event(const velt::ii_args &a);
u32 rt_check_cli_feature(const velt::ii_args &a);
u32 rt_send_file(const velt::ii_args &a);
u32 rt_recv_file(const velt::ii_args &a);
