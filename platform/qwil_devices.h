// Input devices of a window: the cursor device and the joystick (and
// optionally mouse and keyboard) devices found by the roll call at window
// creation. Their buttons and axes are reached by name (qwil_input.h).
#pragma once

struct QwilWindow;
struct QwilInputDevice;

struct QwilDeviceOps {
    int (*open_buttons)(QwilInputDevice *device);
    int (*acquire)(QwilInputDevice *device);  // 1 = usable
    void (*release)(QwilInputDevice *device);
    int (*read_axis)(QwilInputDevice *device, int index);
    void (*poll)(QwilInputDevice *device);
    void (*free)(QwilInputDevice *device);
};

struct QwilInputDevice {
    QwilInputDevice *next;
    QwilWindow *window;
    const char *name;       // unique within the window
    int id;                 // bits 16-30, never 0; button code = id | index
    int open_axes;          // QwilAxis handles open on it
    int opened_for_buttons;
    int button_count;
    int axis_count;
    const QwilDeviceOps *ops;
};

int qwil_device_id(QwilWindow *window, const char *name);
int qwil_device_add(QwilWindow *window, QwilInputDevice *device);
QwilInputDevice **qwil_device_list(QwilWindow *window);
QwilInputDevice *qwil_device_find(QwilWindow *window, const char *name);
void qwil_devices_poll(QwilInputDevice *first);
void qwil_devices_close(QwilWindow *window);

int qwil_cursor_device_add(QwilWindow *window);
int qwil_di_init(QwilWindow *window);
