// placeholder until the window helpers arrive
namespace velmora { void AppPlaceholder() {} }
