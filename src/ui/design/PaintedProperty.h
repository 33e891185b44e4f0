#pragma once

namespace mirvo {

// Sets a painted item's property: when the value changed, announces it (the item's `changed` signal)
// and repaints.
template <typename Item, typename T>
void setPaintedProperty(Item* item, T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT item->changed();
    item->update();
}

} // namespace mirvo
