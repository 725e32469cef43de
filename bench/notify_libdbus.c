/* The same notification as yotra's own client sends (bench/notify_direct.cpp), through
 * libdbus-1: connect to the session bus, Notify, read the id; then it waits for its standard
 * input to close, so that its memory can be read while it holds the connection.
 * Without an argument it does nothing but wait: the floor of a C program.
 *
 *   cc notify_libdbus.c $(pkg-config --cflags --libs dbus-1)            (-DFLOOR for the floor)
 */
#include <stdio.h>
#include <unistd.h>
#ifndef FLOOR
#include <dbus/dbus.h>
#endif

int main(void)
{
#ifndef FLOOR
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (bus == NULL) {
        fprintf(stderr, "no session bus: %s\n", error.message);
        return 1;
    }
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                     "org.freedesktop.Notifications", "Notify");
    const char* app = "Yotra";
    dbus_uint32_t replaces = 0;
    const char* icon = "mail-unread";
    const char* summary = "one mail";
    const char* body = "bench@example.org";
    dbus_int32_t timeout = -1;
    DBusMessageIter args, array, entry, variant;
    dbus_message_iter_init_append(call, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &array);
    dbus_message_iter_close_container(&args, &array);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &array);
    const char* key = "category";
    const char* value = "email.arrived";
    dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, NULL, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&array, &entry);
    dbus_message_iter_close_container(&args, &array);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &timeout);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
    dbus_message_unref(call);
    dbus_uint32_t id = 0;
    if (reply == NULL || !dbus_message_get_args(reply, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "no id: %s\n", error.message != NULL ? error.message : "?");
        return 1;
    }
    dbus_message_unref(reply);
    printf("%u\n", id);
#else
    printf("0\n");
#endif
    fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 0;
}
