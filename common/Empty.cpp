// Placeholder translation unit for a source directory that has no code yet.
namespace h264 {}
