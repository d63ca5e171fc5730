#include "platform/gtk/announcer.h"

#include <gtk/gtk.h>

namespace {

// A notification that is never drawn: an accessible object of its own, a child of the window's,
// that reports itself shown. A reader asks for its role, name and states when it hears that it
// appeared.
struct KeldrinNotice {
    AtkObject parent;
};

struct KeldrinNoticeClass {
    AtkObjectClass parent_class;
};

G_DEFINE_TYPE(KeldrinNotice, keldrin_notice, ATK_TYPE_OBJECT)

AtkStateSet* keldrin_notice_ref_state_set(AtkObject*) {
    AtkStateSet* states = atk_state_set_new();
    // Orca passes over an event whose source has no states at all.
    atk_state_set_add_state(states, ATK_STATE_VISIBLE);
    atk_state_set_add_state(states, ATK_STATE_SHOWING);
    return states;
}

gint keldrin_notice_get_n_children(AtkObject*) {
    return 0;
}

gint keldrin_notice_get_index_in_parent(AtkObject*) {
    return 0;
}

void keldrin_notice_class_init(KeldrinNoticeClass* klass) {
    AtkObjectClass* object = ATK_OBJECT_CLASS(klass);
    object->ref_state_set = keldrin_notice_ref_state_set;
    object->get_n_children = keldrin_notice_get_n_children;
    object->get_index_in_parent = keldrin_notice_get_index_in_parent;
}

void keldrin_notice_init(KeldrinNotice* notice) {
    atk_object_set_role(ATK_OBJECT(notice), ATK_ROLE_NOTIFICATION);
}

constexpr const char* notice_key = "keldrin-notice";

} // namespace

namespace keldrin::gtk {

void announce(GtkWindow* window, const char* text) {
    if (window == nullptr || text == nullptr || *text == '\0' || !g_utf8_validate(text, -1, nullptr)) return;
    // One notice for the window's life, shown again for each text.
    auto* notice = static_cast<AtkObject*>(g_object_get_data(G_OBJECT(window), notice_key));
    if (notice == nullptr) {
        notice = ATK_OBJECT(g_object_new(keldrin_notice_get_type(), nullptr));
        g_object_set_data_full(G_OBJECT(window), notice_key, notice, g_object_unref);
        atk_object_set_parent(notice, gtk_widget_get_accessible(GTK_WIDGET(window)));
    }
    atk_object_set_name(notice, text);
    atk_object_notify_state_change(notice, ATK_STATE_SHOWING, TRUE);
}

} // namespace keldrin::gtk
